/*
 * Runs pindrel as a child of the test against a live audio server and judges it by its stdout,
 * stderr and exit status. The capture tests start their tones first, wait for 3200 bytes as proof
 * that audio flows, and then identify the recorded microphone by the frequency heard. The refusal
 * test needs no tone, since the program must exit before it writes any PCM.
 */
#include <gmock/gmock.h>

#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::TonePlayer;
using runs::lines;
using ::testing::ElementsAre;

const std::string startLine = runs::pindrelStartLine;

class PindrelCapture : public runs::WithServer {};

TEST_F(PindrelCapture, TheDefaultMicrophoneArrivesAt16kHzInBlocksOf3200Bytes) {
  TonePlayer tone(*server, "mic_feed", {{1000, 0.5}, {1000, 0.5}});
  tone.start();
  auto child = runs::start(PINDREL_PATH, {}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  const auto t0 = fixture::Clock::now();
  // Counted from after the first block, so the time the program takes to start does not lower the
  // rate: 16000 samples of 2 bytes make 32000 bytes a second.
  const std::size_t before = child->stdoutSize();
  const auto samples = runs::samplesOfTone(*child, 16000, 1000, 3000ms);
  const double seconds = std::chrono::duration<double>(fixture::Clock::now() - t0).count();

  EXPECT_NEAR(fixture::dominantFrequency(samples, 16000), 1000, 3) << runs::heard(samples, 16000);
  EXPECT_GT(fixture::wholeTone(samples, 16000, 1000).amplitude, 0.4);
  EXPECT_NEAR(static_cast<double>(child->stdoutSize() - before) / seconds, 32000, 32000 * 0.1);
  // One read may take several blocks at once, so sizes such as 6400 pass, but a block split
  // between reads fails.
  for (const fixture::Chunk& chunk : child->stdoutChunks()) EXPECT_EQ(chunk.bytes.size() % 3200, 0u);
  EXPECT_THAT(lines(child->stderrText()), ElementsAre(startLine));
}

TEST_F(PindrelCapture, UidPicksAnotherMicrophone) {
  runs::loadNullSink(*server, "mic_feed2");
  // The remap gives the monitor a source name of its own, because --uid refuses the name of a
  // monitor.
  server->pactl({"load-module", "module-remap-source", "source_name=virtual_mic2", "master=mic_feed2.monitor"});
  TonePlayer first(*server, "mic_feed", {{1000, 0.5}, {1000, 0.5}});
  TonePlayer second(*server, "mic_feed2", {{600, 0.5}, {600, 0.5}});
  first.start();
  second.start();
  auto child = runs::start(PINDREL_PATH, {"--uid", "virtual_mic2"}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  const auto samples = runs::samplesOfTone(*child, 16000, 600, 2000ms);
  EXPECT_NEAR(fixture::dominantFrequency(samples, 16000), 600, 3) << runs::heard(samples, 16000);
  // The default microphone's 1000 Hz tone plays all the while, so its absence shows that only the
  // chosen source is recorded.
  EXPECT_LT(fixture::toneAmplitude(samples, 16000, 1000), 0.02);
  EXPECT_THAT(lines(child->stderrText()), ElementsAre("[pindrel] 使用设备 virtual_mic2", startLine));
}

// A device UID names an input: an output or a monitor is no more an input
// than a name the server does not know (pipewire-pulse would answer an
// output's name with its monitor, and record what the machine plays).
TEST_F(PindrelCapture, AnUidThatIsNoInputIsRefusedWithStatusTwo) {
  for (const char* uid :
       {"no-such-source", "", "sandbox_out.monitorx", "sandbox_out", "sandbox_out.monitor", "mic_feed.monitor"}) {
    auto child = runs::start(PINDREL_PATH, {"--uid", uid}, server->env());
    EXPECT_TRUE(child->waitExit(30s).exitedWith(2)) << uid;
    EXPECT_EQ(child->stderrText(), "[pindrel] 设置设备失败 -5\n") << uid;
    EXPECT_EQ(child->stdoutSize(), 0u);
  }
}

}  // namespace
