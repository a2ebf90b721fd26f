// How a running capture ends when its parent ends it: a signal, or the PCM
// pipe closed, at once or while the program waits on a full non-blocking
// pipe. oskelt leaves quietly with status 0 either way; pindrel too where the
// parent ignores SIGPIPE, and by SIGPIPE itself where it inherits the default.
#include <gmock/gmock.h>

#include <csignal>

#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::ExitResult;

enum class Ending { sigterm, sigint, closedPipe, closedWhileWaiting };

struct EndingCase {
  const char* name;
  bool oskelt;
  Ending ending;
  bool ignoreSigpipe;
  ExitResult expected;
};

class CaptureEndings : public runs::WithServer {};

TEST_F(CaptureEndings, EachProgramEndsAsDocumented) {
  const ExitResult zero{ExitResult::Kind::exited, 0};
  const ExitResult bySigpipe{ExitResult::Kind::signaled, SIGPIPE};
  const EndingCase cases[] = {
      {"oskelt, SIGTERM", true, Ending::sigterm, false, zero},
      {"oskelt, SIGINT", true, Ending::sigint, false, zero},
      {"oskelt, closed pipe", true, Ending::closedPipe, false, zero},
      {"oskelt, pipe closed while it waits", true, Ending::closedWhileWaiting, false, zero},
      {"pindrel, SIGTERM", false, Ending::sigterm, false, zero},
      {"pindrel, SIGINT", false, Ending::sigint, false, zero},
      {"pindrel, closed pipe, SIGPIPE ignored", false, Ending::closedPipe, true, zero},
      {"pindrel, closed pipe, SIGPIPE default", false, Ending::closedPipe, false, bySigpipe},
      {"pindrel, pipe closed while it waits, SIGPIPE ignored", false, Ending::closedWhileWaiting, true, zero},
      {"pindrel, pipe closed while it waits, SIGPIPE default", false, Ending::closedWhileWaiting, false, bySigpipe},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ChildOptions options;
    options.ignoreSigpipe = c.ignoreSigpipe;
    if (c.ending == Ending::closedWhileWaiting) options.stdoutKind = fixture::StdoutKind::nonBlockingPipe;
    auto child = runs::start(c.oskelt ? OSKELT_PATH : PINDREL_PATH, {}, server->env(), options);
    ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
    switch (c.ending) {
      case Ending::sigterm:
        child->signal(SIGTERM);
        break;
      case Ending::sigint:
        child->signal(SIGINT);
        break;
      case Ending::closedWhileWaiting:
        child->pauseStdout();
        // More than the pipe holds at 16 kHz (about 2 s): the program waits.
        std::this_thread::sleep_for(3500ms);
        ASSERT_FALSE(child->exited()) << child->stderrText();
        [[fallthrough]];
      case Ending::closedPipe:
        child->closeStdout();
        break;
    }
    const ExitResult result = child->waitExit(20s);
    EXPECT_TRUE(result.kind == c.expected.kind && result.code == c.expected.code) << result.describe();
    // No line of its own: only those of the start.
    const auto lines = runs::lines(child->stderrText());
    if (c.oskelt) {
      EXPECT_THAT(lines, ::testing::UnorderedElementsAre(runs::oskeltStartLine(), runs::oskeltFormatLine()));
    } else {
      EXPECT_THAT(lines, ::testing::ElementsAre(runs::pindrelStartLine));
    }
  }
}

}  // namespace
