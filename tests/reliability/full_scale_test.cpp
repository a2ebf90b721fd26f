// A loud stereo tone (0.9 of full scale, the same on both channels) through
// every kind of new stream a desktop makes: a new default output, an output
// unplugged, a new default microphone, a microphone unplugged, the server
// restarted. Mixed down or not, no sample may come near full scale: a
// conversion that sums the channels, or a stream's first chunk that starts
// unscaled, would. SOAK_SECONDS makes the run longer (default 90 s).
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>

#include "desk.h"
#include "program_runs.h"
#include "with_server.h"

namespace {

using namespace std::chrono_literals;

// 0.985 of full scale; a resampler's overshoot at a stream's first samples
// (0.96 seen) stays below it.
constexpr int kClipping = 32276;
constexpr int kRate = 16000;

struct Program {
  const char* name;
  const char* path;
  std::vector<std::string> args;
  std::unique_ptr<fixture::ChildProcess> child;
};

std::chrono::seconds soakLength() {
  const char* text = std::getenv("SOAK_SECONDS");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 90);
}

// The desk's tones in the 100 ms from `at`, to tell a sink that mixed two
// players from a stream that came out too loud.
std::string tonesAround(const std::vector<std::int16_t>& samples, std::size_t at) {
  if (at >= samples.size()) return "";
  const auto window = std::span(samples).subspan(at, std::min<std::size_t>(kRate / 10, samples.size() - at));
  std::string text = "the 100 ms from it hold";
  for (const double frequency : {440.0, 1000.0, 1500.0}) {
    char part[48];
    std::snprintf(part, sizeof part, " %.0f Hz at %.3f", frequency, fixture::toneAmplitude(window, kRate, frequency));
    text += part;
  }
  return text;
}

class FullScale : public fixture::WithServer {};

TEST_F(FullScale, NoSampleClipsAcrossNewStreams) {
  runs::Desk desk(*server, 0.9);
  desk.remember("sandbox_out", 440);
  desk.remember("mic_feed", 1000);
  desk.play("sandbox_out", 440);
  desk.play("mic_feed", 1000);

  std::vector<Program> programs;
  programs.push_back({"oskelt", OSKELT_PATH, {}, nullptr});
  programs.push_back({"oskelt, two channels mixed", OSKELT_PATH, {"--channels", "2"}, nullptr});
  programs.push_back({"pindrel", PINDREL_PATH, {}, nullptr});
  for (Program& p : programs) {
    p.child = runs::start(p.path, p.args, server->env());
    ASSERT_TRUE(p.child->waitStdoutBytes(3200, 20s)) << p.name << ": " << p.child->stderrText();
  }

  // Each kind of change comes back every 30 s.
  const std::function<void()> changes[] = {
      // One player serves the outputs and moves with the default, as music
      // does: two loud players in one sink, for the moment a server takes to
      // move one with the default, would clip there before any capture.
      [&] {
        runs::loadNullSink(*server, "soak_out");
        desk.setDefaultSink("soak_out");
        desk.movePlayer("sandbox_out", "soak_out");
      },
      [&] {
        desk.setDefaultSink("sandbox_out");
        desk.movePlayer("soak_out", "sandbox_out");
        desk.unplugOutput("soak_out");
      },
      [&] {
        desk.plugMicrophone("soak_mic", "soak_feed", 1500);
        desk.pactl({"set-default-source", "soak_mic"});
      },
      [&] { desk.unplugMicrophone("soak_mic"); },
      [&] {
        desk.killServer();
        desk.startServerAgain();
      },
  };
  const auto end = fixture::Clock::now() + soakLength();
  for (std::size_t n = 0; fixture::Clock::now() < end; ++n) {
    std::this_thread::sleep_for(6s);
    changes[n % std::size(changes)]();
    if (HasFatalFailure()) return;
  }
  std::this_thread::sleep_for(3s);

  for (Program& p : programs) {
    p.child->signal(SIGTERM);
    EXPECT_TRUE(p.child->waitExit(10s).exitedWith(0)) << p.name << ": " << p.child->stderrText();
    const std::vector<std::uint8_t> bytes = p.child->stdoutBytes();
    const std::vector<std::int16_t> samples = fixture::fromS16le(bytes);
    std::size_t clipped = 0;
    std::size_t first = samples.size();
    int peak = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const int level = std::abs(static_cast<int>(samples[i]));
      peak = std::max(peak, level);
      if (level < kClipping) continue;
      clipped += 1;
      first = std::min(first, i);
    }
    const double seconds = static_cast<double>(samples.size()) / kRate;
    std::printf("[ full scale ] %s on %s: %.1f s, peak %.3f, %zu samples at 0.985 or more\n", p.name,
                server->kind() == fixture::ServerKind::pipewire ? "PipeWire" : "PulseAudio", seconds, peak / 32767.0,
                clipped);
    EXPECT_EQ(clipped, 0u) << p.name << ": the first at " << static_cast<double>(first) / kRate << " s, "
                           << tonesAround(samples, first);
    // The tone was there to clip: a capture of silence proves nothing.
    EXPECT_GT(peak, 0.8 * 32767) << p.name;
  }
}

}  // namespace
