// The stdout a parent hands over: a full disk, a closed descriptor, a
// non-blocking pipe behind a reader that lags. (A reader that goes while the
// program waits for it: endings_test.cpp.)
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>

#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using fixture::StdoutKind;
using runs::lines;

const std::string oskeltStart = runs::oskeltStartLine();
const std::string oskeltFormat = runs::oskeltFormatLine();
const std::string pindrelStart = runs::pindrelStartLine;

struct StdoutCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  StdoutKind stdoutKind;
  int status;
  std::string lastLine;                 // empty: no line at all
  std::vector<std::string> mayPrecede;  // lines that may come before it, in any order
};

class PcmStdout : public runs::WithServer {};

TEST_F(PcmStdout, AStdoutThatTakesNoPcmEndsTheProgramWithTheFailedWriteLine) {
  const StdoutCase cases[] = {
      {"oskelt, full disk", OSKELT_PATH, {}, StdoutKind::devFull, 1,
       "[oskelt] 错误: 写入标准输出失败: No space left on device", {oskeltStart, oskeltFormat}},
      {"pindrel, full disk", PINDREL_PATH, {}, StdoutKind::devFull, 1,
       "[pindrel] 写入标准输出失败 No space left on device", {pindrelStart}},
      {"oskelt, stdout closed", OSKELT_PATH, {}, StdoutKind::closed, 1,
       "[oskelt] 错误: 写入标准输出失败: Bad file descriptor", {}},
      {"pindrel, stdout closed", PINDREL_PATH, {}, StdoutKind::closed, 1,
       "[pindrel] 写入标准输出失败 Bad file descriptor", {}},
      // The option loop answers first.
      {"oskelt --help, stdout closed", OSKELT_PATH, {"--help"}, StdoutKind::closed, 0, "", {}},
      {"pindrel --route, stdout closed", PINDREL_PATH, {"--route"}, StdoutKind::closed, 0, "", {}},
      {"pindrel --list, stdout closed", PINDREL_PATH, {"--list"}, StdoutKind::closed, 0, "", {}},
  };
  for (const StdoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ChildOptions options;
    options.stdoutKind = c.stdoutKind;
    auto child = runs::start(c.program, c.args, server->env(), options);
    const fixture::ExitResult result = child->waitExit(30s);
    EXPECT_TRUE(result.exitedWith(c.status)) << result.describe() << ": " << child->stderrText();
    std::vector<std::string> got = lines(child->stderrText());
    if (c.lastLine.empty()) {
      EXPECT_THAT(got, ::testing::IsEmpty());
      continue;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.lastLine);
    got.pop_back();
    for (const std::string& line : got) EXPECT_THAT(c.mayPrecede, Contains(line));
  }
}

TEST_F(PcmStdout, ANonBlockingPipeBehindALaggingReaderLosesNoSample) {
  // Neither frequency makes a whole number of periods in a 10 ms or 100 ms block.
  constexpr double systemTone = 1234.5;
  constexpr double micTone = 2803.7;
  constexpr double rate = 16000;
  fixture::TonePlayer played(*server, "sandbox_out", {{systemTone, 0.5}, {systemTone, 0.5}});
  fixture::TonePlayer spoken(*server, "mic_feed", {{micTone, 0.5}, {micTone, 0.5}});
  played.start();
  spoken.start();
  std::this_thread::sleep_for(1s);

  fixture::ChildOptions nonBlocking;
  nonBlocking.stdoutKind = StdoutKind::nonBlockingPipe;
  struct Capture {
    const char* name;
    std::unique_ptr<fixture::ChildProcess> child;
    double frequency;
  };
  Capture captures[] = {
      {"oskelt", runs::start(OSKELT_PATH, {}, server->env(), nonBlocking), systemTone},
      {"pindrel", runs::start(PINDREL_PATH, {}, server->env(), nonBlocking), micTone},
  };
  for (Capture& c : captures) {
    ASSERT_TRUE(c.child->waitStdoutBytes(3200, 20s)) << c.name << ": " << c.child->stderrText();
  }
  std::this_thread::sleep_for(1s);
  // Four seconds without a read: twice what the pipe holds.
  for (Capture& c : captures) c.child->pauseStdout();
  std::this_thread::sleep_for(4s);
  for (Capture& c : captures) c.child->resumeStdout();
  std::this_thread::sleep_for(4s);
  for (Capture& c : captures) {
    c.child->signal(SIGTERM);
    const fixture::ExitResult result = c.child->waitExit(20s);
    EXPECT_TRUE(result.exitedWith(0)) << c.name << ": " << result.describe() << ": " << c.child->stderrText();
  }

  for (const Capture& c : captures) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.child->stderrText(), Not(HasSubstr("失败")));
    EXPECT_THAT(c.child->stderrText(), Not(HasSubstr("错误")));
    const std::vector<fixture::Chunk> chunks = c.child->stdoutChunks();
    ASSERT_GE(chunks.size(), 2u);
    // The pipe did fill: the first read after the lag took what it held, at
    // least 1.5 s of audio (pindrel's 3200-byte writes take a page each).
    std::size_t largest = 0;
    for (const fixture::Chunk& chunk : chunks) largest = std::max(largest, chunk.bytes.size());
    EXPECT_GE(largest, 48000u);

    // The resampled sine keeps its recurrence to 1 % of its peak; a lost
    // sample or block breaks it by far more. Both programs ask the server
    // for 16 kHz, so what it loses of its 48 kHz graph (on a loaded machine
    // pipewire-pulse loses a cycle for one stream and not for another beside
    // it) reaches them through its resampler, spread, and is no step; what
    // is lost after the resampler, in the program or by a server whose
    // client fell behind, is (fixture::sineSteps).
    const std::vector<std::int16_t> pcm = fixture::fromS16le(c.child->stdoutBytes());
    EXPECT_THAT(fixture::sineSteps(pcm, c.frequency, rate, static_cast<std::size_t>(rate / 2), 0.01 * 0.5 * 32767),
                ::testing::IsEmpty());
    // Every sample of the run is there: the stream kept pace with the clock.
    const double seconds = std::chrono::duration<double>(chunks.back().at - chunks.front().at).count();
    const double samples = static_cast<double>(c.child->stdoutSize()) / 2;
    EXPECT_NEAR(samples, seconds * rate, 0.3 * rate) << samples << " samples in " << seconds << " s";
    // The tone, measured where the stream holds it whole: a break the server
    // put into it (a loaded machine) must not pull it down.
    EXPECT_GT(fixture::wholeTone(pcm, rate, c.frequency).amplitude, 0.3);
  }
}

}  // namespace
