// A sine captured for a minute by oskelt and pindrel at once arrives with no
// dropped or repeated sample, at the pace of the clock.
//
// Soak: RELIABILITY_SOAK_SECONDS=600 (default 60) runs the same for ten minutes:
//   RELIABILITY_SOAK_SECONDS=600 AUDIO_SERVER=pipewire build/tests/reliability_tests --gtest_filter='Continuity*'
// Beside a load on every core (scripts/install-deps installs stress-ng):
//   stress-ng --cpu 2 --timeout 90s & AUDIO_SERVER=pipewire build/tests/reliability_tests --gtest_filter='Continuity*'
//
// Both programs record at 16 kHz, resampled by the server (or, with
// PipeWire's own streams, by the stream in the program) from the graph's
// rate. A sampled sine obeys x[n+1] + x[n-1] = 2 cos(w) x[n]
// (fixture::checkSine); a resampled sine within the passband is a sine of the
// same frequency, so the recurrence holds up to the resampler's error, a
// fraction of the amplitude, where a lost or doubled sample breaks it by a
// good part of it (the frequencies make no whole number of periods in a
// fragment).
//
// On a loaded machine the graph itself loses audio: PipeWire misses cycles
// for one stream and not for another beside it, at random, whichever
// protocol the stream speaks. Such a loss comes before the resampler, and
// its filter spreads it over a dozen samples and more. What the program
// loses, doubles or stands in for itself comes after the resampler, and is
// a step of two or three samples (fixture::sineSteps). So no step is
// allowed; the samples that spread losses break, and the pace, are held to
// what parec, recording each source beside the programs, lost over the
// whole run: where the reference lost nothing, the program keeps the clock.
// The tone's level is measured where the stream is whole.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "reliability.h"
#include "with_server.h"

namespace {

using namespace std::chrono_literals;

using fixture::Clock;

struct Verdict {
  std::size_t checked = 0;
  std::size_t brokenSamples = 0;
  double worst = 0;
  std::size_t breaks = 0;             // losses: each breaks the samples around it, as far as a filter rings
  std::vector<double> stepsAt;        // when each step arrived, in seconds from `origin`
  fixture::WholeTone tone;
};

// Checks the recurrence from the first non-silent sample after `skip`.
Verdict checkCapture(const fixture::ChildProcess& child, double frequency, double rate, std::size_t skip,
                     double tolerance, Clock::time_point origin) {
  const std::vector<fixture::Chunk> chunks = child.stdoutChunks();
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> chunkEnds;
  for (const fixture::Chunk& c : chunks) {
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    chunkEnds.push_back(bytes.size());
  }
  const std::vector<std::int16_t> x = fixture::fromS16le(bytes);
  const auto arrival = [&](std::size_t n) {
    const auto end = std::upper_bound(chunkEnds.begin(), chunkEnds.end(), 2 * n + 1);
    return std::chrono::duration<double>(chunks[static_cast<std::size_t>(end - chunkEnds.begin())].at - origin).count();
  };
  const fixture::SineCheck check = fixture::checkSine(x, frequency, rate, skip, tolerance);
  Verdict verdict;
  verdict.checked = check.checked;
  verdict.worst = check.worst;
  verdict.brokenSamples = check.breaks.size();
  // A resampler's filter rings for a few dozen samples around a loss; the
  // graph's cycles here are 10 ms, 160 samples, apart.
  for (std::size_t i = 0; i < check.breaks.size(); ++i) {
    if (i == 0 || check.breaks[i] - check.breaks[i - 1] > 64) verdict.breaks += 1;
  }
  for (const std::size_t n : fixture::sineSteps(x, frequency, rate, skip, tolerance)) verdict.stepsAt.push_back(arrival(n));
  std::size_t start = std::min(std::max<std::size_t>(skip, 1), x.size());
  while (start < x.size() && x[start] == 0) ++start;
  verdict.tone = fixture::wholeTone(std::span(x).subspan(start), rate, frequency);
  return verdict;
}

struct Pace {
  double samples = 0;
  double seconds = 0;
};

// Samples after the first read against the steady clock between first and last read.
Pace paceOf(const fixture::ChildProcess& child) {
  const std::vector<fixture::Chunk> chunks = child.stdoutChunks();
  Pace pace;
  if (chunks.size() < 2) return pace;
  std::size_t bytes = 0;
  for (std::size_t i = 1; i < chunks.size(); ++i) bytes += chunks[i].bytes.size();
  pace.samples = static_cast<double>(bytes) / 2;
  pace.seconds = std::chrono::duration<double>(chunks.back().at - chunks.front().at).count();
  return pace;
}

std::chrono::seconds captureLength() {
  const char* soak = std::getenv("RELIABILITY_SOAK_SECONDS");
  const int seconds = soak != nullptr ? std::atoi(soak) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// The samples that spread losses may break beyond twice the reference's, as
// a share of those checked: PipeWire's graph misses a cycle for one stream
// and not another at random, a dozen broken samples each.
constexpr double kSpreadSlack = 0.0005;

class Continuity : public fixture::WithServer {};

TEST_F(Continuity, ASineArrivesWholeAndOnTimeThroughBothPrograms) {
  // Neither frequency makes a whole number of periods in a 10 ms or 100 ms
  // block, and both lie well within the passband of 16 kHz.
  constexpr double systemTone = 3517.3;
  constexpr double micTone = 2803.7;
  constexpr double rate = 16000;
  const int outRate = reliability::sinkRate(*server, "sandbox_out");
  const int micRate = reliability::sinkRate(*server, "mic_feed");
  const auto played = reliability::steadyTone(*server, "sandbox_out", systemTone, 0.5, outRate);
  const auto spoken = reliability::steadyTone(*server, "mic_feed", micTone, 0.5, micRate);
  std::this_thread::sleep_for(1s);

  const std::vector<std::string> parec{"--raw", "--format=s16le", "--channels=1", "--rate=16000", "--latency-msec=10"};
  auto withDevice = [&](std::vector<std::string> args, const std::string& device) {
    args.push_back("--device=" + device);
    return args;
  };
  struct Capture {
    const char* name;
    std::unique_ptr<fixture::ChildProcess> child;
    std::unique_ptr<fixture::ChildProcess> reference;
    double frequency;
  };
  const auto origin = Clock::now();
  // Both with their default settings: 16 kHz, one channel.
  Capture captures[] = {
      {"oskelt", std::make_unique<fixture::ChildProcess>(OSKELT_PATH, std::vector<std::string>{}, server->env()),
       std::make_unique<fixture::ChildProcess>("parec", withDevice(parec, "sandbox_out.monitor"), server->env()),
       systemTone},
      {"pindrel", std::make_unique<fixture::ChildProcess>(PINDREL_PATH, std::vector<std::string>{}, server->env()),
       std::make_unique<fixture::ChildProcess>("parec", withDevice(parec, "virtual_mic"), server->env()), micTone},
  };
  for (Capture& c : captures) {
    ASSERT_TRUE(c.child->waitStdoutBytes(3200, 20s)) << c.name << c.child->stderrText();
    ASSERT_TRUE(c.reference->waitStdoutBytes(3200, 20s)) << c.reference->stderrText();
  }
  const auto length = captureLength();
  std::this_thread::sleep_for(length);
  for (Capture& c : captures) {
    c.child->signal(SIGTERM);
    c.reference->signal(SIGTERM);
    EXPECT_TRUE(c.child->waitExit(20s).exitedWith(0)) << c.name;
    c.reference->waitExit(20s);
  }

  // Full-scale peak of the mono mix is at most 0.5 * 32767; the bound is 1 %
  // of it, far below the ~50 % a lost sample makes.
  constexpr double tolerance = 0.01 * 0.5 * 32767;
  for (const Capture& c : captures) {
    // The first half second may hold the stream's start-up.
    const auto skip = static_cast<std::size_t>(rate / 2);
    const Verdict verdict = checkCapture(*c.child, c.frequency, rate, skip, tolerance, origin);
    const Verdict reference = checkCapture(*c.reference, c.frequency, rate, skip, tolerance, origin);
    const double expected = std::min(static_cast<double>(length.count()) * rate, static_cast<double>(reference.checked));
    EXPECT_GT(static_cast<double>(verdict.checked), 0.95 * expected) << c.name;
    EXPECT_THAT(verdict.stepsAt, ::testing::IsEmpty()) << c.name << ": steps of its own, at these seconds";
    EXPECT_LE(static_cast<double>(verdict.brokenSamples),
              2.0 * static_cast<double>(reference.brokenSamples) + kSpreadSlack * static_cast<double>(verdict.checked))
        << c.name << ": " << verdict.breaks << " breaks (" << verdict.brokenSamples << " broken samples, worst residual "
        << verdict.worst << "); the reference " << reference.breaks << " (" << reference.brokenSamples << ")";
    EXPECT_GT(verdict.tone.amplitude, 0.3) << c.name << ", whole in " << verdict.tone.windows << " of " << verdict.tone.of
                                           << " windows";
    const Pace pace = paceOf(*c.child);
    const Pace referencePace = paceOf(*c.reference);
    const double perSecond = pace.samples / pace.seconds;
    const double referencePerSecond = referencePace.samples / referencePace.seconds;
    // Lost cycles fall behind the clock: no more than twice what the
    // reference fell behind, and half a percent.
    const double shortfall = rate - perSecond;
    const double referenceShortfall = std::max(0.0, rate - referencePerSecond);
    EXPECT_LE(shortfall, 2 * referenceShortfall + 0.005 * rate)
        << c.name << ": " << pace.samples << " samples in " << pace.seconds << " s; the reference " << referencePerSecond
        << " samples/s";
    EXPECT_LE(perSecond, rate * 1.005) << c.name << ": " << pace.samples << " samples in " << pace.seconds << " s";
    std::printf(
        "[ figures  ] %s: %zu samples checked, %zu steps, %zu breaks (reference %zu), %zu broken samples (reference "
        "%zu), worst residual %.2f (bound %.1f), tone %.3f whole in %zu of %zu windows, %.2f samples/s (reference "
        "%.2f)\n",
        c.name, verdict.checked, verdict.stepsAt.size(), verdict.breaks, reference.breaks, verdict.brokenSamples,
        reference.brokenSamples, verdict.worst, tolerance, verdict.tone.amplitude, verdict.tone.windows, verdict.tone.of,
        perSecond, referencePerSecond);
  }
}

}  // namespace
