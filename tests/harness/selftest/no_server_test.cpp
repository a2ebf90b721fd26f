// The environment every unit test runs in reaches no audio server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "private_server.h"

namespace {

using namespace std::chrono_literals;

TEST(UnitEnvironment, ReachesNoAudioServer) {
  fixture::ChildProcess pactl("pactl", {"info"}, fixture::mergedEnvironment({}));
  const fixture::ExitResult result = pactl.waitExit(20s);
  EXPECT_EQ(result.kind, fixture::ExitResult::Kind::exited) << result.describe();
  EXPECT_NE(result.code, 0);
  EXPECT_NE(pactl.stderrText().find("Connection refused"), std::string::npos) << pactl.stderrText();
}

}  // namespace
