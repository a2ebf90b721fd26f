#include <gmock/gmock.h>

#include <cmath>

#include "desk.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::ToneChannel;
using fixture::TonePlayer;
using runs::lines;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const std::string startDefault = runs::oskeltStartLine();
const std::string formatDefault = runs::oskeltFormatLine();

TEST(OskeltCommandLine, HelpAndBadOptionsAreExactBytes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "用法: oskelt [--rate 16000] [--channels 1]\n", ""},
      {{"--rate", "8000", "-h", "junk"}, 0, "用法: oskelt [--rate 16000] [--channels 1]\n", ""},
      {{"--rate"}, 1, "", "[oskelt] 错误: --rate 需要数字\n"},
      {{"--rate", " 8000"}, 1, "", "[oskelt] 错误: --rate 需要数字\n"},
      {{"--rate", "nan"}, 1, "", "[oskelt] 错误: --rate 需要数字\n"},
      {{"--channels", "9223372036854775808"}, 1, "", "[oskelt] 错误: --channels 需要数字\n"},
      {{""}, 1, "", "[oskelt] 错误: 未知参数 \n"},
      {{"--rate=8000"}, 1, "", "[oskelt] 错误: 未知参数 --rate=8000\n"},
  };
  for (const Case& c : cases) {
    auto child = runs::start(OSKELT_PATH, c.args, fixture::noServerEnv());
    EXPECT_TRUE(child->waitExit(20s).exitedWith(c.status)) << c.err;
    EXPECT_TRUE(child->waitStdoutEof(5s));
    const std::vector<std::uint8_t> out = child->stdoutBytes();
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    EXPECT_EQ(child->stderrText(), c.err);
  }
}

class OskeltCapture : public runs::WithServer {};

TEST_F(OskeltCapture, DefaultOptionsDeliverTheToneAt16kHzMono) {
  TonePlayer tone(*server, "sandbox_out", {{440, 0.5}, {440, 0.5}});
  tone.start();
  auto child = runs::start(OSKELT_PATH, {}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  const auto before = child->stdoutSize();
  const auto t0 = fixture::Clock::now();
  const auto samples = runs::samplesOfTone(*child, 16000, 440, 3000ms);
  const double seconds = std::chrono::duration<double>(fixture::Clock::now() - t0).count();
  const double bytesPerSecond = static_cast<double>(child->stdoutSize() - before) / seconds;

  EXPECT_NEAR(fixture::dominantFrequency(samples, 16000), 440, 3) << runs::heard(samples, 16000);
  // The server mixes the stereo output down to the one channel asked for,
  // as the mean of the channels on both servers. Measured where the tone is
  // whole: on a slow machine the window may still hold the tone's start.
  EXPECT_NEAR(fixture::wholeTone(samples, 16000, 440).amplitude, 0.5, 0.05);
  EXPECT_NEAR(bytesPerSecond, 32000, 32000 * 0.1);
  EXPECT_EQ(child->stdoutSize() % 2, 0u);
  EXPECT_THAT(lines(child->stderrText()), UnorderedElementsAre(startDefault, formatDefault));
}

TEST_F(OskeltCapture, TwoChannelsAreAveragedIntoOne) {
  TonePlayer tone(*server, "sandbox_out", {{440, 0.6}, {1000, 0.2}});
  tone.start();
  auto child = runs::start(OSKELT_PATH, {"--rate", "48000", "--channels", "2"}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(9600, 20s)) << child->stderrText();
  const auto samples = runs::samplesOfTone(*child, 48000, 440, 2000ms);
  EXPECT_NEAR(fixture::medianToneAmplitude(samples, 48000, 440), 0.3, 0.03) << runs::heard(samples, 48000);
  EXPECT_NEAR(fixture::medianToneAmplitude(samples, 48000, 1000), 0.1, 0.02);
  EXPECT_THAT(lines(child->stderrText()),
              UnorderedElementsAre(runs::oskeltStartLine(48000, 2), runs::oskeltFormatLine(48000, 2)));
}

TEST_F(OskeltCapture, AFractionalRateIsRoundedInTheLineAndTruncatedInTheStream) {
  auto child = runs::start(OSKELT_PATH, {"--rate", "16000.6"}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  EXPECT_THAT(lines(child->stderrText()),
              UnorderedElementsAre(runs::oskeltStartLine(16001), formatDefault));
}

TEST_F(OskeltCapture, FormatsTheServerRefusesEndWithOneLine) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--rate", "0"}, "[oskelt] 错误: sample rate 0 Hz is outside 1..384000\n"},
      {{"--rate", "-8000"}, "[oskelt] 错误: sample rate -8000 Hz is outside 1..384000\n"},
      {{"--rate", "384001"}, "[oskelt] 错误: sample rate 384001 Hz is outside 1..384000\n"},
      {{"--rate", "0.5"}, "[oskelt] 错误: sample rate 0 Hz is outside 1..384000\n"},
      {{"--channels", "0"}, "[oskelt] 错误: channel count 0 is outside 1..32\n"},
      {{"--channels", "-1"}, "[oskelt] 错误: channel count -1 is outside 1..32\n"},
      {{"--channels", "33"}, "[oskelt] 错误: channel count 33 is outside 1..32\n"},
      {{"--channels", "-9223372036854775808"}, "[oskelt] 错误: channel count -9223372036854775808 is outside 1..32\n"},
  };
  for (const auto& [args, err] : cases) {
    auto child = runs::start(OSKELT_PATH, args, server->env());
    EXPECT_TRUE(child->waitExit(30s).exitedWith(1)) << err;
    EXPECT_EQ(child->stderrText(), err);
    EXPECT_EQ(child->stdoutSize(), 0u);
  }
}

TEST_F(OskeltCapture, AServerWithNoOutputHasNoDisplay) {
  server->pactl({"unload-module", "module-null-sink"});
  const std::string sinks = server->pactl({"list", "short", "sinks"});
  auto child = runs::start(OSKELT_PATH, {}, server->env());
  if (server->kind() == fixture::ServerKind::pipewire) {
    // pipewire-pulse invents a silent "auto_null" output when none is left,
    // so there is always a display to capture.
    EXPECT_THAT(sinks, ::testing::HasSubstr("\tauto_null\t"));
    EXPECT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
    EXPECT_THAT(lines(child->stderrText()), UnorderedElementsAre(startDefault, formatDefault));
    return;
  }
  ASSERT_EQ(sinks, "") << "the server still has outputs";
  EXPECT_TRUE(child->waitExit(30s).exitedWith(1));
  EXPECT_EQ(child->stderrText(), "[oskelt] 错误: 没有找到显示器\n");
}

TEST_F(OskeltCapture, FollowsTheDefaultOutputWhenItChanges) {
  runs::loadNullSink(*server, "second_out");
  TonePlayer first(*server, "sandbox_out", {{440, 0.5}, {440, 0.5}});
  TonePlayer second(*server, "second_out", {{1000, 0.5}, {1000, 0.5}});
  first.start();
  auto child = runs::start(OSKELT_PATH, {}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  const auto flowing = fixture::Clock::now();
  const std::size_t bytesFlowing = child->stdoutSize();
  const auto before = runs::samplesOfTone(*child, 16000, 440, 1000ms);
  EXPECT_NEAR(fixture::dominantFrequency(before, 16000), 440, 3) << runs::heard(before, 16000);

  // Only the new default plays from here on: a capture left on the old
  // output would hear silence.
  first.stop();
  second.start();
  server->pactl({"set-default-sink", "second_out"});
  const auto after = runs::settledSamples(*child, 1000ms, 1000ms);
  // Should the new tone be missing: the graph while oskelt still runs.
  const std::string graph = server->graph();
  EXPECT_NEAR(fixture::dominantFrequency(after, 16000), 1000, 3)
      << runs::heard(after, 16000) << "; oskelt's stderr:\n" << child->stderrText() << "the server after the switch:\n"
      << graph;
  EXPECT_GT(fixture::wholeTone(after, 16000, 1000).amplitude, 0.3);

  // One stream throughout, its sample count tied to the clock. PulseAudio
  // drops what the monitor captured while the stream moved (up to ~0.3 s
  // here); PipeWire loses nothing.
  child->readStdoutFor(2000ms);
  const double seconds = std::chrono::duration<double>(fixture::Clock::now() - flowing).count();
  const double bytes = static_cast<double>(child->stdoutSize() - bytesFlowing);
  EXPECT_GT(bytes, 32000 * (seconds - 0.5));
  EXPECT_LT(bytes, 32000 * seconds * 1.02);
  EXPECT_THAT(lines(child->stderrText()), UnorderedElementsAre(startDefault, formatDefault));
}

// A virtual output that nothing else records, as people make one to route an
// application's sound, becomes the default and the music moves to it. On
// PulseAudio such a null sink, idle until then, renders two seconds ahead as
// the music arrives, and a new stream on its monitor would hear nothing until
// its next render: the switch would lose up to two seconds of what played.
TEST_F(OskeltCapture, ASwitchToAVirtualOutputThatNothingElseRecordsLosesLittle) {
  // No keepalive on it, unlike the outputs the fixture makes.
  server->pactl({"load-module", "module-null-sink", "sink_name=routing_out"});
  runs::Desk desk(*server);
  desk.play("sandbox_out", 440, 2000ms);
  auto child = runs::start(OSKELT_PATH, {}, server->env());
  ASSERT_FALSE(runs::samplesOfTone(*child, 16000, 440, 1000ms).empty()) << child->stderrText();
  // A routing output is made long before a switch to it: the null sink takes
  // a low-latency recorder into account from its next render on, up to two
  // seconds after the recorder came.
  child->readStdoutFor(2000ms);
  const std::size_t switchedAt = child->stdoutSize() / 2;
  server->pactl({"set-default-sink", "routing_out"});
  desk.movePlayer("sandbox_out", "routing_out");
  child->readStdoutFor(4000ms);
  // Should the tone be missing: the graph while oskelt still runs.
  const std::string graph = server->graph();

  // In 20 ms pieces from the switch on: the longest run without the tone is
  // what the switch lost.
  const std::vector<std::uint8_t> bytes = child->stdoutBytes();
  const std::vector<std::int16_t> after = fixture::fromS16le(std::span(bytes).subspan(switchedAt * 2));
  const std::size_t piece = 320;
  std::size_t run = 0, longest = 0, lastToned = 0;
  for (std::size_t i = 0; (i + 1) * piece <= after.size(); ++i) {
    const std::span<const std::int16_t> part(after.data() + i * piece, piece);
    if (fixture::toneAmplitude(part, 16000, 440) > 0.3) {
      run = 0;
      lastToned = i;
    } else {
      longest = std::max(longest, ++run);
    }
  }
  const double lostSeconds = double(longest) * 0.020;
  std::printf("[ measured ] a switch to a virtual output on %s: %.3f s without the tone\n",
              fixture::kindName(server->kind()).c_str(), lostSeconds);
  // Measured here: PipeWire 0.08 to 0.1 s; PulseAudio 0.02 to 0.06 s, and
  // anything up to two seconds without oskelt's corked streams.
  EXPECT_LT(lostSeconds, 0.5);
  EXPECT_GE((lastToned + 1) * piece + 16000, after.size())
      << "the tone stopped: " << runs::heard(after, 16000) << "; oskelt's stderr:\n"
      << child->stderrText() << "the server at the end:\n" << graph;
}

TEST_F(OskeltCapture, LeavesWithItsLineWhenTheParentGoes) {
  fixture::ChildOptions options;
  options.intermediate = fixture::IntermediateParent{};
  auto child = runs::start(OSKELT_PATH, {}, server->env(), options);
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  const auto released = fixture::Clock::now();
  child->releaseIntermediate();
  const fixture::ExitResult result = child->waitExit(20s);
  const double seconds = std::chrono::duration<double>(fixture::Clock::now() - released).count();
  EXPECT_TRUE(result.exitedWith(0)) << result.describe();
  EXPECT_LT(seconds, 5.0);
  EXPECT_THAT(lines(child->stderrText()),
              UnorderedElementsAre(startDefault, formatDefault, runs::parentGoneLine));
}

}  // namespace
