#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "fake_platform.h"
#include "oskelt/capture.h"
#include "oskelt/globals.h"
#include "oskelt/pcm_sink.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::StrEq;

class RunCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    oskelt::stderrHandle = std::make_shared<NSFileHandle>(2);
    oskelt::targetRate = 16000.0;
    oskelt::targetChannels = 1;
    oskelt::sink = std::make_shared<oskelt::PcmSink>();
    oskelt::activeStream = nullptr;
    backend().content = contentWith({"first", "second"});
  }

  fake::Backend& backend() { return installed.backend; }

  static std::shared_ptr<SCShareableContent> contentWith(std::vector<std::string> names) {
    auto content = std::make_shared<SCShareableContent>();
    // displays is optional: an empty names list gives a present but empty list, which the failure
    // table keeps apart from an absent one.
    content->displays.emplace();
    std::uint32_t id = 1;
    for (auto& name : names) content->displays->push_back(SCDisplay{id++, name, nullptr});
    return content;
  }

  // Serves the capture task on a thread of its own, as the program's main
  // thread does, and checks in the death-test child once the start line is out. Any finding
  // goes to stderr and turns the exit status into 3.
  void expectStartsWith(const std::string& startLine, const std::function<std::string()>& findings) {
    EXPECT_EXIT(
        {
          std::thread([] {
            startDetachedTask(oskelt::runCapture());
            serveTasks();
          }).detach();
          std::string problems = backend().waitForText(2, startLine) ? findings() : "no start line";
          if (backend().written(2) != startLine) problems += "stderr: " + backend().written(2);
          if (oskelt::activeStream == nullptr) problems += " activeStream not set";
          if (!problems.empty()) fake::trace(problems);
          _exit(problems.empty() ? 0 : 3);
        },
        ExitedWithCode(0), StrEq(startLine));
  }

  fake::Installed installed;
};

TEST_F(RunCapture, ConfiguresTheFirstDisplayAndLogsTheStartLine) {
  expectStartsWith("[oskelt] 开始采集系统音频 → 16000Hz 1ch s16le\n", [&] {
    std::string problems;
    const fake::FakeStream& stream = *backend().lastStream;
    const SCStreamConfiguration& c = stream.configuration;
    if (stream.filter->display().name != "first") problems += " display";
    if (!stream.filter->excludedWindows().empty()) problems += " excluded";
    if (!c.capturesAudio() || !c.excludesCurrentProcessAudio()) problems += " audio flags";
    if (c.sampleRate() != 16000 || c.channelCount() != 1) problems += " format";
    if (c.width() != 2 || c.height() != 2 || c.queueDepth() != 8) problems += " video";
    if (c.minimumFrameInterval().value != 1 || c.minimumFrameInterval().timescale != 1) problems += " interval";
    if (stream.output != oskelt::sink || stream.outputType != SCStreamOutputType::audio) problems += " output";
    if (stream.queueLabel != "oskelt.audio") problems += " queue " + stream.queueLabel;
    // Compares the whole list, so an extra call fails too, and the output must be added before the
    // start.
    if (backend().calls != std::vector<std::string>{"content", "stream", "addOutput", "start"}) problems += " order";
    return problems;
  });
}

TEST_F(RunCapture, TruncatesTheRateForTheStreamAndRoundsItForTheLine) {
  // 16000.6 is cut to 16000 for the stream but rounded to 16001 in the line; -3 channels goes
  // through to both unchanged.
  oskelt::targetRate = 16000.6;
  oskelt::targetChannels = -3;
  expectStartsWith("[oskelt] 开始采集系统音频 → 16001Hz -3ch s16le\n", [&] {
    const SCStreamConfiguration& c = backend().lastStream->configuration;
    return c.sampleRate() == 16000 && c.channelCount() == -3 ? std::string() : std::string("configuration");
  });
}

struct Failure {
  const char* name;
  std::function<void(fake::Backend&)> script;
  const char* trace;  // the fake's calls before the failure: whether a stream was built
  const char* line;
};

TEST_F(RunCapture, EveryFailureEndsWithOneLineAndStatusOne) {
  const NSError refused{"PulseAudio", 6, "cannot connect to the audio server: Connection refused"};
  const char* const refusedLine = "[oskelt] 错误: cannot connect to the audio server: Connection refused\n";
  const char* const noDisplayLine = "[oskelt] 错误: 没有找到显示器\n";
  const char* const contentOnly = "fake: content\n";
  const char* const streamBuilt = "fake: content\nfake: stream\n";
  const Failure failures[] = {
      {"content error", [&](fake::Backend& b) { b.content = nullptr, b.contentError = refused; }, contentOnly,
       refusedLine},
      {"content and error", [&](fake::Backend& b) { b.contentError = refused; }, contentOnly, refusedLine},
      {"neither", [](fake::Backend& b) { b.content = nullptr; }, contentOnly,
       "[oskelt] 错误: the audio server answered with no content\n"},
      {"no display", [](fake::Backend& b) { b.content = contentWith({}); }, contentOnly, noDisplayLine},
      {"absent list", [](fake::Backend& b) { b.content->displays.reset(); }, contentOnly, noDisplayLine},
      {"registration", [](fake::Backend& b) { b.addOutputResult = false, b.addOutputError = NSError{"", 1, "taken"}; },
       streamBuilt, "[oskelt] 错误: taken\n"},
      {"registration without error", [](fake::Backend& b) { b.addOutputResult = false; }, streamBuilt,
       "[oskelt] 错误: the audio output could not be added to the stream\n"},
      {"start", [](fake::Backend& b) { b.startError = NSError{"", 2, "recording from x.monitor failed: No such entity"}; },
       streamBuilt, "[oskelt] 错误: recording from x.monitor failed: No such entity\n"},
  };
  backend().tracing = true;
  for (const Failure& f : failures) {
    backend().content = contentWith({"first"});
    backend().contentError.reset();
    backend().addOutputResult = true;
    backend().addOutputError.reset();
    backend().startError.reset();
    f.script(backend());
    EXPECT_EXIT(
        {
          startDetachedTask(oskelt::runCapture());
          serveTasks();
        },
        ExitedWithCode(1), StrEq(std::string(f.trace) + f.line)) << f.name;
  }
}

}  // namespace
