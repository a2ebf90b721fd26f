// A capture is a guest on the audio graph: it runs at the pace the other
// clients set and never makes the graph, the sink and every player run
// faster than they run without it.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "graph_period.h"
#include "pactl_output.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::ServerKind;
using fixture::ToneChannel;
using fixture::TonePlayer;

// As music players and browsers at rest ask: the graph then runs at its
// largest quantum.
constexpr auto longLatency = 2000ms;
const std::vector<ToneChannel> tone{{440, 0.3}, {440, 0.3}};

class GraphPace : public runs::WithServer {};

TEST_F(GraphPace, ACaptureLeavesTheGraphAtThePaceItRunsWithoutIt) {
  if (server->kind() != ServerKind::pipewire) GTEST_SKIP() << "PipeWire's graph";
  TonePlayer output(*server, "sandbox_out", tone, 48000, longLatency);
  TonePlayer microphone(*server, "mic_feed", tone, 48000, longLatency);
  output.start();
  microphone.start();
  std::this_thread::sleep_for(1s);
  const std::optional<double> alone = fixture::graphPeriodMs(*server, 2s);
  ASSERT_TRUE(alone.has_value()) << "no driver ran for the players\n" << server->graph();
  // Otherwise nothing here could show a capture speeding the graph up.
  ASSERT_GE(*alone, 20.0) << "the players alone already set a short period";

  struct Case {
    const char* program;
  };
  for (const Case& c : {Case{OSKELT_PATH}, Case{PINDREL_PATH}}) {
    auto child = runs::start(c.program, {}, server->env());
    ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << c.program << ": " << child->stderrText();
    const std::size_t before = child->stdoutSize();
    const std::optional<double> recording = fixture::graphPeriodMs(*server, 2s);
    ASSERT_TRUE(recording.has_value()) << c.program;
    EXPECT_NEAR(*recording, *alone, 0.5) << c.program << " changed the graph's period\n" << server->graph();
    // 2 s at 16 kHz, less what a busy machine may hold up.
    EXPECT_GT(child->stdoutSize() - before, 32000u) << c.program << " stopped delivering";
  }
}

// A call or a game makes the graph run fast: oskelt's audio then leaves at
// that pace too, not a long period at a time.
TEST_F(GraphPace, OskeltFollowsAGraphThatAnotherClientMakesFast) {
  if (server->kind() != ServerKind::pipewire) GTEST_SKIP() << "PipeWire's graph";
  const char* path = std::getenv("OSKELT_PINDREL_AUDIO_PATH");
  if (path != nullptr && std::string(path) == "pulse") {
    GTEST_SKIP() << "the pulse protocol hands on a fragment at a time, whatever the graph's pace";
  }
  TonePlayer fast(*server, "sandbox_out", tone, 48000, 10ms);
  fast.start();
  std::this_thread::sleep_for(1s);
  const std::optional<double> period = fixture::graphPeriodMs(*server, 1s);
  ASSERT_TRUE(period.has_value());
  ASSERT_LT(*period, 12.0) << "a player asking for 10 ms did not make the graph fast";

  auto child = runs::start(OSKELT_PATH, {}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  child->readStdoutFor(2s);
  std::vector<fixture::Chunk> chunks = child->stdoutChunks();
  ASSERT_GT(chunks.size(), 20u);
  std::vector<double> gapsMs;
  for (std::size_t i = chunks.size() / 2; i < chunks.size(); ++i) {
    gapsMs.push_back(std::chrono::duration<double, std::milli>(chunks[i].at - chunks[i - 1].at).count());
  }
  std::nth_element(gapsMs.begin(), gapsMs.begin() + static_cast<std::ptrdiff_t>(gapsMs.size() / 2), gapsMs.end());
  // At the graph's largest quantum they would come 42.67 ms apart.
  EXPECT_LT(gapsMs[gapsMs.size() / 2], 20.0) << "graph period " << *period << " ms";
}

// PulseAudio renders a sink in blocks of the shortest latency its recorders
// ask for. Where a player alone would let it sleep for seconds, a capture
// still needs its audio promptly, but wakes the sink, and an output it keeps
// prompt for a switch, at most every 30 ms, not every 10.
TEST_F(GraphPace, OnPulseAudioOskeltHoldsTheSinksItRecordsToBlocksOf30ms) {
  if (server->kind() != ServerKind::pulseaudio) GTEST_SKIP() << "PulseAudio's sinks";
  for (const char* sink : {"quiet_out", "other_out"}) {
    server->pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink});
  }
  TonePlayer player(*server, "quiet_out", tone, 48000, longLatency);
  player.start();
  server->pactl({"set-default-sink", "quiet_out"});
  auto child = runs::start(OSKELT_PATH, {}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  std::this_thread::sleep_for(1s);
  const auto configuredUs = [&](const std::string& sink) {
    for (const fixture::PactlObject& object : fixture::pactlObjects(server->pactl({"list", "sinks"}))) {
      if (object.field("Name") != sink) continue;
      // "27931 usec, configured 30000 usec"
      const std::string latency = object.field("Latency");
      const std::size_t at = latency.find("configured ");
      return at == std::string::npos ? -1L : std::atol(latency.c_str() + at + 11);
    }
    return -1L;
  };
  for (const char* sink : {"quiet_out", "other_out"}) {
    EXPECT_GE(configuredUs(sink), 29000) << sink << "\n" << server->graph();
    EXPECT_LE(configuredUs(sink), 31000) << sink << "\n" << server->graph();
  }
}

}  // namespace
