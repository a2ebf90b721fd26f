// SIGTERM at every moment of the start, from the first millisecond on: a
// program that has written its start line ends with 0, and pindrel, until
// then, has the signal's default effect.
#include <gmock/gmock.h>

#include <thread>

#include "program_runs.h"

namespace {

using namespace std::chrono_literals;

class EarlySignal : public runs::WithServer {};

TEST_F(EarlySignal, TheStartLineAndTheStatusAgreeWheneverSigtermComes) {
  struct Program {
    const char* path;
    std::string startLine;
    bool killedBeforeTheLine;  // oskelt handles the signal some time before its start line
  };
  const Program programs[] = {{PINDREL_PATH, runs::pindrelStartLine, true},
                              {OSKELT_PATH, runs::oskeltStartLine(), false}};
  for (const Program& program : programs) {
    // A millisecond at a time through the first 40, then faster, until a
    // few starts have written their line: however slow the start is here.
    int withLine = 0;
    for (int delayMs = 0; withLine < 5 && delayMs <= 5000; delayMs += delayMs < 40 ? 1 : 50) {
      auto child = runs::start(program.path, {}, server->env());
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      child->signal(SIGTERM);
      const fixture::ExitResult result = child->waitExit(10s);
      const std::string text = child->stderrText();
      const bool started = text.find(program.startLine) != std::string::npos;
      withLine += started ? 1 : 0;
      const std::string which = std::string(program.path) + " after " + std::to_string(delayMs) + " ms: " +
                                result.describe() + "\n" + text;
      if (started) {
        EXPECT_TRUE(result.exitedWith(0)) << which;
      } else if (program.killedBeforeTheLine) {
        EXPECT_TRUE(result.killedBy(SIGTERM)) << which;
      } else {
        EXPECT_TRUE(result.killedBy(SIGTERM) || result.exitedWith(0)) << which;
      }
    }
    EXPECT_GT(withLine, 0) << program.path << " never wrote its start line";
  }
}

}  // namespace
