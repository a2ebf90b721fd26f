// The late-wake-up shim: each kind of wait, woken or timed out, returns late
// by the delay asked for, and only the two programs are given the shim.
#include <gmock/gmock.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "environment.h"

namespace {

using namespace std::chrono_literals;

// Runs the probe program with and without the preloaded shim and compares the times it reports,
// then checks which programs' environments get the shim added. waitTimes lets the probe exit
// before it parses the "kind milliseconds" pairs from stderr into a map.
std::map<std::string, long> waitTimes(const std::vector<std::string>& env) {
  fixture::ChildProcess probe(LATE_WAKEUP_PROBE, {}, env);
  EXPECT_TRUE(probe.waitExit(20s).exitedWith(0));
  std::map<std::string, long> times;
  std::istringstream lines(probe.stderrText());
  std::string kind;
  long ms = 0;
  while (lines >> kind >> ms) times[kind] = ms;
  return times;
}

TEST(LateWakeupShim, EachWaitReturnsLateByTheDelayAskedFor) {
  const std::vector<std::string> plain = {"PATH=/usr/bin:/bin"};
  const std::map<std::string, long> prompt = waitTimes(plain);
  const std::map<std::string, long> late =
      waitTimes(fixture::withOverrides(plain, {"LD_PRELOAD=" LATE_WAKEUP_SHIM, "LATE_WAKEUP_MS=300"}));
  for (const char* kind : {"wait", "timedwait", "clockwait"}) {
    // A missing kind must stop the test here, since at() below would throw.
    ASSERT_EQ(prompt.count(kind), 1u) << kind;
    ASSERT_EQ(late.count(kind), 1u) << kind;
    // The probe's own waits take 5 to 10 ms, so 250 leaves room for a slow machine yet stays under
    // the 300 ms delay.
    EXPECT_LT(prompt.at(kind), 250) << kind;
    EXPECT_GE(late.at(kind), 300) << kind;
  }
}

TEST(LateWakeupShim, OnlyTheProgramsAreGivenItWhereAsked) {
  const std::vector<std::string> env = {"PATH=/bin", "LD_PRELOAD=/lib/other.so"};
  unsetenv("TEST_LATE_WAKEUP_MS");
  EXPECT_EQ(fixture::withLateWakeups("/build/oskelt/oskelt", env), env);
  setenv("TEST_LATE_WAKEUP_MS", "70", 1);
  // An LD_PRELOAD already set is kept, after the shim and a colon.
  const std::vector<std::string> shimmed = {"PATH=/bin", "LD_PRELOAD=" LATE_WAKEUP_SHIM ":/lib/other.so",
                                            "LATE_WAKEUP_MS=70", "ASAN_OPTIONS=verify_asan_link_order=0"};
  EXPECT_EQ(fixture::withLateWakeups("/build/oskelt/oskelt", env), shimmed);
  EXPECT_EQ(fixture::withLateWakeups("/build/pindrel/pindrel", env), shimmed);
  EXPECT_EQ(fixture::withLateWakeups("/usr/bin/pactl", env), env);
  // A longer file name that merely begins with oskelt does not match.
  EXPECT_EQ(fixture::withLateWakeups("/build/oskelt/oskelt-helper", env), env);
  unsetenv("TEST_LATE_WAKEUP_MS");
}

}  // namespace
