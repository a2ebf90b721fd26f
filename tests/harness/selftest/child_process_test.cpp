// ChildProcess against ordinary programs: no audio server needed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "clean_process.h"
#include "pactl_output.h"
#include "private_server.h"

namespace {

using namespace std::chrono_literals;
using fixture::ChildOptions;
using fixture::ChildProcess;
using fixture::ExitResult;
using fixture::tableColumn;

using ChildProcessTest = selftest::CleanProcessTest;

// Runs ordinary shell tools as children and checks what ChildProcess reports of them: how they
// ended, what they wrote and when, and who their parent is. Each test starts a child, bounds its
// wait with a time limit and then judges the collected output. The fixture counts descriptors
// before the test body and again after the children local to it are destroyed, so a child that
// leaves a pipe or a zombie behind fails the test that made it. nextLine polls stdout because the
// reparenting test must converse with a program that is still running.
TEST_F(ChildProcessTest, TellsExitStatusFromDeathBySignal) {
  struct Case {
    std::string script;
    ExitResult::Kind kind;
    int code;
  };
  // The meaning of code depends on kind: an exit status for exited, a signal number for signaled.
  // $$ is the shell's own pid, so the second script kills itself.
  for (const auto& c : {Case{"printf out; printf err >&2; exit 3", ExitResult::Kind::exited, 3},
                        Case{"printf out; printf err >&2; kill -TERM $$", ExitResult::Kind::signaled, SIGTERM},
                        Case{"printf out; printf err >&2; exit 0", ExitResult::Kind::exited, 0}}) {
    SCOPED_TRACE(c.script);
    ChildProcess child("sh", {"-c", c.script}, fixture::mergedEnvironment({}));
    ExitResult result = child.waitExit(10s);
    EXPECT_EQ(result.kind, c.kind) << result.describe();
    EXPECT_EQ(result.code, c.code) << result.describe();
    auto out = child.stdoutBytes();
    EXPECT_EQ(std::string(out.begin(), out.end()), "out");
    EXPECT_EQ(child.stderrText(), "err");
  }
}

TEST_F(ChildProcessTest, SignalEndsTheProgramAndTimeoutKillsIt) {
  ChildProcess sleeper("sleep", {"30"}, fixture::mergedEnvironment({}));
  sleeper.signal(SIGINT);
  // SIGINT must have its default action in the child; an ignored signal stays ignored across exec,
  // and sleep would outlast the limit.
  EXPECT_TRUE(sleeper.waitExit(10s).killedBy(SIGINT));

  ChildProcess stuck("sleep", {"30"}, fixture::mergedEnvironment({}));
  ExitResult result;
  // waitExit reports the timeout as a test failure of its own. The macro absorbs that failure and
  // demands its text, while the assignment keeps the result for the next check.
  EXPECT_NONFATAL_FAILURE(result = stuck.waitExit(200ms), "did not exit");
  EXPECT_EQ(result.kind, ExitResult::Kind::timedOut);
}

TEST_F(ChildProcessTest, ClosedStdoutEndsTheWriterBySigpipeUnlessIgnored) {
  struct Case {
    bool ignoreSigpipe;
    bool killedBySigpipe;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.ignoreSigpipe);
    ChildProcess yes("yes", {}, fixture::mergedEnvironment({}), ChildOptions{.ignoreSigpipe = c.ignoreSigpipe, .intermediate = std::nullopt});
    // Output must be flowing before the close, so that a later write of yes meets a pipe with no
    // reader.
    ASSERT_TRUE(yes.waitStdoutBytes(4096, 10s));
    yes.closeStdout();
    ExitResult result = yes.waitExit(10s);
    if (c.killedBySigpipe) {
      EXPECT_TRUE(result.killedBy(SIGPIPE)) << result.describe();
    } else {
      // With SIGPIPE ignored the write fails with EPIPE instead, and yes reports the error and
      // exits with 1.
      EXPECT_TRUE(result.exitedWith(1)) << result.describe();
      EXPECT_NE(yes.stderrText().find("Broken pipe"), std::string::npos) << yes.stderrText();
    }
  }
}

TEST_F(ChildProcessTest, StampsEveryReadInOrder) {
  ChildProcess child("sh", {"-c", "printf a; sleep 0.3; printf bc"}, fixture::mergedEnvironment({}));
  ASSERT_TRUE(child.waitExit(10s).exitedWith(0));
  auto chunks = child.stdoutChunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(std::string(chunks[0].bytes.begin(), chunks[0].bytes.end()), "a");
  EXPECT_EQ(std::string(chunks[1].bytes.begin(), chunks[1].bytes.end()), "bc");
  EXPECT_GE(chunks[1].at - chunks[0].at, 250ms);
}

// The program prints its parent's pid, then again after each line on stdin.
constexpr const char* kPrintParent = "while :; do awk '{ print $4; fflush() }' /proc/$$/stat; read line || exit 0; done";

// consumed is the caller's position in stdout and moves only past a complete line, so a
// half-arrived line is read again on the next poll. With "123\n" and consumed 0 it returns "123"
// and leaves 4.
std::string nextLine(ChildProcess& child, std::size_t& consumed) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto bytes = child.stdoutBytes();
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(consumed), bytes.end());
    if (auto nl = text.find('\n'); nl != std::string::npos) {
      consumed += nl + 1;
      return text.substr(0, nl);
    }
    std::this_thread::sleep_for(5ms);
  }
  return "timeout";
}

TEST_F(ChildProcessTest, IntermediateParentLeavesTheProgramToUs) {
  const auto self = std::to_string(getpid());
  for (std::optional<std::chrono::milliseconds> exitAfter : {std::optional{200ms}, std::optional<std::chrono::milliseconds>{}}) {
    SCOPED_TRACE(exitAfter ? "after a delay" : "on command");
    ChildProcess child("sh", {"-c", kPrintParent}, fixture::mergedEnvironment({}),
                       ChildOptions{.pipeStdin = true, .intermediate = fixture::IntermediateParent{exitAfter}});
    ASSERT_GT(child.pid(), 0);
    std::size_t consumed = 0;
    EXPECT_EQ(nextLine(child, consumed), std::to_string(child.intermediatePid()));
    if (exitAfter) {
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!child.intermediateGone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    } else {
      // Longer than the 200 ms of the other case, so an intermediate that left on a timer would be
      // noticed.
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(child.intermediateGone());
      child.releaseIntermediate();
    }
    const std::uint8_t newline[] = {'\n'};
    ASSERT_TRUE(child.writeStdin(newline));
    // Linux hands an orphan to the nearest subreaper or to init, so seeing our own pid proves that
    // this process adopted the program.
    EXPECT_EQ(nextLine(child, consumed), self);
    child.closeStdin();
    EXPECT_TRUE(child.waitExit(10s).exitedWith(0)) << child.stderrText();
  }
}

TEST_F(ChildProcessTest, ProgramSeesOnlyItsOwnDescriptors) {
  ChildProcess child("sh", {"-c", "ls /proc/self/fd"}, fixture::mergedEnvironment({}));
  ASSERT_TRUE(child.waitExit(10s).exitedWith(0));
  auto bytes = child.stdoutBytes();
  // 0-2, plus the directory ls itself has open.
  EXPECT_EQ(tableColumn(std::string(bytes.begin(), bytes.end()), 0), (std::vector<std::string>{"0", "1", "2", "3"}));
}

}  // namespace
