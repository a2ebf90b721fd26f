// A capture is a guest on the audio graph: it runs at the pace the other
// clients set and never makes the graph, the sink and every player run
// faster than they run without it.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "graph_period.h"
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
  struct Case {
    const char* program;
    const char* sink;  // whose graph the program records from
  };
  for (const Case& c : {Case{OSKELT_PATH, "sandbox_out"}, Case{PINDREL_PATH, "mic_feed"}}) {
    // One player, so that its sink is the one driver that runs.
    TonePlayer player(*server, c.sink, tone, 48000, longLatency);
    player.start();
    std::this_thread::sleep_for(1s);
    const fixture::PeriodReading alone = fixture::samplePeriod(*server, c.sink, 2s);
    ASSERT_TRUE(alone.ms.has_value()) << alone.why << "\n" << server->graph();
    // Otherwise nothing here could show a capture speeding the graph up.
    ASSERT_GE(*alone.ms, 20.0) << "the players alone already set a short period";
    auto child = runs::start(c.program, {}, server->env());
    ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << c.program << ": " << child->stderrText();
    const std::size_t before = child->stdoutSize();
    const fixture::PeriodReading recording = fixture::samplePeriod(*server, c.sink, 2s);
    ASSERT_TRUE(recording.ms.has_value()) << c.program << ": " << recording.why;
    EXPECT_NEAR(*recording.ms, *alone.ms, 0.5) << c.program << " changed the graph's period\n" << server->graph();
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
  const fixture::PeriodReading period = fixture::samplePeriod(*server, "sandbox_out", 1s);
  ASSERT_TRUE(period.ms.has_value()) << period.why;
  ASSERT_LT(*period.ms, 12.0) << "a player asking for 10 ms did not make the graph fast";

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
  EXPECT_LT(gapsMs[gapsMs.size() / 2], 20.0) << "graph period " << *period.ms << " ms";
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
  for (const char* sink : {"quiet_out", "other_out"}) {
    const fixture::PeriodReading period = fixture::samplePeriod(*server, sink, 1s);
    ASSERT_TRUE(period.ms.has_value()) << sink << ": " << period.why;
    EXPECT_NEAR(*period.ms, 30.0, 1.0) << sink << "\n" << server->graph();
  }
}

}  // namespace
