// The audio server dies under both captures: they neither crash nor spin,
// and SIGTERM still ends each with status 0.
#include <gmock/gmock.h>

#include "program.h"
#include "reliability.h"
#include "with_server.h"

namespace {

using namespace std::chrono_literals;
using fixture::Program;

class ServerDeath : public fixture::WithServer {};

TEST_F(ServerDeath, CapturesStayIdleAndEndOnSigterm) {
  const auto played = reliability::steadyTone(*server, "sandbox_out", 440, 0.5);
  const auto spoken = reliability::steadyTone(*server, "mic_feed", 1000, 0.5);
  Program programs[] = {{"oskelt", OSKELT_PATH, {}}, {"pindrel", PINDREL_PATH, {}}};
  // Both start before either is waited for, so their start-ups overlap.
  for (Program& p : programs) p.child = std::make_unique<fixture::ChildProcess>(p.path, p.args, server->env());
  // PCM from each proves it was capturing before the server goes; 3200 bytes is 0.1 s of 16 kHz
  // mono at 16 bits.
  for (Program& p : programs) ASSERT_TRUE(p.child->waitStdoutBytes(3200, 20s)) << p.name << p.child->stderrText();

  server->kill();
  // The connection's end reaches the clients at once; give them a moment to settle.
  std::this_thread::sleep_for(1s);
  double before[2];
  // The baseline comes after the settling second, so start-up, capture and the disconnect itself
  // stay out of the figure. The index pairs it with programs[i], so both arrays must keep the same
  // length.
  for (int i = 0; i < 2; ++i) before[i] = fixture::cpuSeconds(programs[i].child->pid());
  std::this_thread::sleep_for(5s);
  for (int i = 0; i < 2; ++i) {
    Program& p = programs[i];
    const auto stat = fixture::processStat(p.child->pid());
    // A child that ended but was not yet reaped still has a stat entry, in state Z, so finding the
    // entry is not enough.
    EXPECT_TRUE(stat && stat->state != 'Z') << p.name << " ended when the server died: "
                                               << p.child->stderrText();
    const double used = fixture::cpuSeconds(p.child->pid()) - before[i];
    // 0.05 s in 5 s is 1% of one core; a loop retrying without a wait would use close to 5 s.
    EXPECT_LT(used, 0.05) << p.name << " used " << used << " s of CPU in 5 s without a server";
    std::printf("[ figures  ] %s: %.3f s CPU in the 5 s after the server died\n", p.name, used);
  }
  for (Program& p : programs) {
    p.child->signal(SIGTERM);
    const fixture::ExitResult result = p.child->waitExit(20s);
    EXPECT_TRUE(result.exitedWith(0)) << p.name << ": " << result.describe() << "\n" << p.child->stderrText();
  }
}

}  // namespace
