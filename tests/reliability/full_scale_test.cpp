// A loud stereo tone (0.9 of full scale, the same on both channels) through
// every kind of new stream a desktop makes: a new default output, an output
// unplugged, a new default microphone, a microphone unplugged, the server
// restarted. Mixed down or not, no sample of a whole tone may come near full
// scale: a conversion that sums the channels, or a stream's first chunk that
// starts unscaled, would. Where the tone tears, the server's resampler may
// ring past it; those samples are counted apart. SOAK_SECONDS makes the run
// longer (default 90 s).
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <span>

#include "desk.h"
#include "program.h"
#include "program_runs.h"
#include "with_server.h"

namespace {

using namespace std::chrono_literals;

// 0.985 of full scale; a resampler's overshoot at a stream's first samples
// (0.96 seen) stays below it.
constexpr int kClipping = 32276;
constexpr int kRate = 16000;
// The desk's tones: the outputs', the microphone's, the second microphone's.
constexpr std::array<double, 3> kTones{440.0, 1000.0, 1500.0};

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
  for (const double frequency : kTones) {
    char part[48];
    std::snprintf(part, sizeof part, " %.0f Hz at %.3f", frequency, fixture::toneAmplitude(window, kRate, frequency));
    text += part;
  }
  return text;
}

// How far behind the clock a program fell across each kind of change: the
// PCM that arrived before each change against the time since the first byte,
// the growth of the shortfall summed by the kind of the change before it.
std::string clockByChange(const fixture::ChildProcess& child, const std::vector<fixture::Clock::time_point>& changes,
                          std::size_t kinds) {
  const std::vector<fixture::Chunk> chunks = child.stdoutChunks();
  if (chunks.empty()) return "no PCM";
  const auto start = chunks.front().at;
  std::vector<double> behind;  // seconds behind the clock at each change
  std::size_t next = 0;
  double bytes = 0;
  for (const fixture::Chunk& chunk : chunks) {
    while (next < changes.size() && chunk.at >= changes[next]) {
      behind.push_back(std::chrono::duration<double>(changes[next] - start).count() - bytes / (2.0 * kRate));
      ++next;
    }
    bytes += static_cast<double>(chunk.bytes.size());
  }
  std::vector<double> byKind(kinds, 0.0);
  for (std::size_t n = 1; n < behind.size(); ++n) byKind[(n - 1) % kinds] += behind[n] - behind[n - 1];
  std::string text = "behind the clock after each kind of change, summed:";
  // Appended piece by piece: GCC 12 at -O3 misreads `" " + std::string&&` as
  // an overlapping memcpy (-Wrestrict).
  for (const double seconds : byKind) {
    text += ' ';
    text += std::to_string(seconds).substr(0, 6);
    text += " s";
  }
  return text;
}

// Whether a sample at full scale is the ring of a tear: the server's
// resampler rings past full scale where the tone jumps (a stream that starts
// on a loud tone, or a cycle the server's graph dropped under load, seen on
// PipeWire at a load of 7 on two cores). There the tone playing around it
// misses its sine recurrence x[n+1] + x[n-1] = 2 cos(w) x[n] by 0.8 of full
// scale or more within 2 ms, and the sample stands nearly alone. A sum of two
// channels or a level applied twice clips a whole tone instead: on every
// peak, with kinks that miss the sine by 0.6 at most.
bool ringOfATear(const std::vector<std::int16_t>& samples, std::size_t at) {
  const auto around = [&](std::size_t reach) {
    const std::size_t from = at > reach ? at - reach : 0;
    return std::span(samples).subspan(from, std::min(at + reach, samples.size()) - from);
  };
  const auto near = around(kRate / 100);
  if (std::count_if(near.begin(), near.end(), [](std::int16_t s) { return std::abs(int(s)) >= kClipping; }) > 4) {
    return false;
  }
  const auto wide = around(kRate / 20);
  const double frequency = *std::max_element(kTones.begin(), kTones.end(), [&](double a, double b) {
    return fixture::toneAmplitude(wide, kRate, a) < fixture::toneAmplitude(wide, kRate, b);
  });
  const double twiceCos = 2 * std::cos(2 * std::numbers::pi * frequency / kRate);
  const std::size_t from = std::max<std::size_t>(at, kRate / 500 + 1) - kRate / 500;
  const std::size_t to = std::min(at + kRate / 500, samples.size() - 2);
  double worst = 0;
  for (std::size_t n = from; n <= to; ++n) {
    worst = std::max(worst, std::abs(samples[n + 1] + samples[n - 1] - twiceCos * samples[n]));
  }
  return worst >= 0.8 * 32767;
}

class FullScale : public fixture::WithServer {};

TEST_F(FullScale, NoSampleClipsAcrossNewStreams) {
  runs::Desk desk(*server, 0.9);
  desk.remember("sandbox_out", 440);
  desk.remember("mic_feed", 1000);
  desk.play("sandbox_out", 440);
  desk.play("mic_feed", 1000);

  std::vector<fixture::Program> programs;
  programs.push_back({"oskelt", OSKELT_PATH, {}});
  programs.push_back({"oskelt, two channels mixed", OSKELT_PATH, {"--channels", "2"}});
  programs.push_back({"pindrel", PINDREL_PATH, {}});
  for (fixture::Program& p : programs) {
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
  std::vector<fixture::Clock::time_point> changed;
  for (std::size_t n = 0; fixture::Clock::now() < end; ++n) {
    std::this_thread::sleep_for(6s);
    changed.push_back(fixture::Clock::now());
    changes[n % std::size(changes)]();
    if (HasFatalFailure()) return;
  }
  std::this_thread::sleep_for(3s);

  for (fixture::Program& p : programs) {
    p.child->signal(SIGTERM);
    EXPECT_TRUE(p.child->waitExit(10s).exitedWith(0)) << p.name << ": " << p.child->stderrText();
    const std::vector<std::uint8_t> bytes = p.child->stdoutBytes();
    const std::vector<std::int16_t> samples = fixture::fromS16le(bytes);
    std::size_t clipped = 0;
    std::size_t ringing = 0;
    std::size_t first = samples.size();
    int peak = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const int level = std::abs(static_cast<int>(samples[i]));
      peak = std::max(peak, level);
      if (level < kClipping) continue;
      if (ringOfATear(samples, i)) {
        ringing += 1;
        continue;
      }
      clipped += 1;
      first = std::min(first, i);
    }
    const double seconds = static_cast<double>(samples.size()) / kRate;
    std::printf("[ full scale ] %s on %s: %.1f s, peak %.3f, %zu samples at 0.985 or more in a whole tone, %zu ringing "
                "at a tear\n",
                p.name, server->kind() == fixture::ServerKind::pipewire ? "PipeWire" : "PulseAudio", seconds,
                peak / 32767.0, clipped, ringing);
    std::printf("[ full scale ] %s: %s\n", p.name, clockByChange(*p.child, changed, std::size(changes)).c_str());
    EXPECT_EQ(clipped, 0u) << p.name << ": the first at " << static_cast<double>(first) / kRate << " s, "
                           << tonesAround(samples, first);
    // The tone was there to clip: a capture of silence proves nothing.
    EXPECT_GT(peak, 0.8 * 32767) << p.name;
  }
}

}  // namespace
