// The parent is killed outright while oskelt captures a heavy stream on a
// busy machine: oskelt still notices within about a second and leaves cleanly.
#include <gmock/gmock.h>

#include <sys/wait.h>

#include "program_runs.h"
#include "reliability.h"
#include "with_server.h"

namespace {

using namespace std::chrono_literals;

class ParentKill : public fixture::WithServer {};

TEST_F(ParentKill, OskeltUnderLoadFollowsASigkilledParent) {
  const auto played = reliability::steadyTone(*server, "sandbox_out", 440, 0.5);
  fixture::ChildOptions options;
  options.intermediate = fixture::IntermediateParent{};
  fixture::ChildProcess child(OSKELT_PATH, {"--rate", "192000", "--channels", "8"}, server->env(), options);
  ASSERT_TRUE(child.waitStdoutBytes(192000, 20s)) << child.stderrText();

  // Two spinning threads keep both cores busy for the whole window.
  std::atomic<bool> spinning{true};
  std::vector<std::thread> load;
  for (int i = 0; i < 2; ++i) {
    load.emplace_back([&spinning] {
      volatile std::uint64_t n = 0;
      while (spinning.load(std::memory_order_relaxed)) n = n + 1;
    });
  }
  std::this_thread::sleep_for(1500ms);
  const auto killed = fixture::Clock::now();
  ASSERT_EQ(::kill(child.intermediatePid(), SIGKILL), 0);
  const fixture::ExitResult result = child.waitExit(20s);
  const double seconds = std::chrono::duration<double>(fixture::Clock::now() - killed).count();
  spinning = false;
  for (std::thread& t : load) t.join();

  EXPECT_TRUE(result.exitedWith(0)) << result.describe();
  EXPECT_LT(seconds, 3.0);
  EXPECT_THAT(child.stderrText(), ::testing::EndsWith(runs::parentGoneLine + "\n"));
  std::printf("[ figures  ] oskelt left %.3f s after its parent was killed\n", seconds);
}

}  // namespace
