// A sine captured for a minute by oskelt and pindrel at once arrives with no
// dropped or repeated sample, at the pace of the clock.
//
// Soak: RELIABILITY_SOAK_SECONDS=600 (default 60) runs the same for ten minutes:
//   RELIABILITY_SOAK_SECONDS=600 AUDIO_SERVER=pipewire build/tests/reliability_tests --gtest_filter='Continuity*'
// Beside a load on every core (scripts/install-deps installs stress-ng):
//   stress-ng --cpu 2 --timeout 90s & AUDIO_SERVER=pipewire build/tests/reliability_tests --gtest_filter='Continuity*'
//
// A sampled sine obeys x[n+1] + x[n-1] = 2 cos(w) x[n] (fixture::checkSine). A lost or doubled
// sample (or block: the frequencies make no whole number of periods in a
// fragment) breaks it by a good fraction of the amplitude; 16-bit truncation
// leaves at most ~3 LSB. oskelt records at the sink's own rate, so its samples
// pass no resampler and the bound is tight. pindrel's 16 kHz stream is
// resampled from the server's rate; a resampled sine within the passband is a
// sine of the same frequency, so the recurrence holds up to the resampler's
// error, and the bound is a fraction of the amplitude instead.
//
// On a loaded machine the server itself loses audio: PipeWire's graph misses
// cycles, renders silence and falls behind the clock, for every recorder
// alike. It does not lose it for every stream alike, though: two parec
// recorders of one source, side by side, differ by a few breaks where the
// server struggles. So parec records each source beside the programs, and
// each program is judged only against what its reference lost over the same
// windows of time: where the reference lost nothing, the program may lose
// nothing; where the server struggled, no more than twice what the
// reference lost. Its pace and its sample count are held to the clock, or to
// the reference where the server fell behind; its tone's level is measured
// where the stream is whole.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "reliability.h"
#include "with_server.h"

namespace {

using namespace std::chrono_literals;

using fixture::Clock;

// Breaks of a program's and its reference's sines are counted per window of
// arrival time; the neighbouring windows count with the reference's, as
// pindrel hands over 100 ms blocks and a break may arrive late.
constexpr auto kWindow = 5s;

struct Verdict {
  std::size_t checked = 0;
  std::size_t brokenSamples = 0;
  double worst = 0;
  std::vector<Clock::time_point> breaks;  // when each run of broken samples arrived
  fixture::WholeTone tone;
};

// Checks the recurrence from the first non-silent sample after `skip`.
Verdict checkCapture(const fixture::ChildProcess& child, double frequency, double rate, std::size_t skip,
                     double tolerance) {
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
    return chunks[static_cast<std::size_t>(end - chunkEnds.begin())].at;
  };
  const fixture::SineCheck check = fixture::checkSine(x, frequency, rate, skip, tolerance);
  Verdict verdict;
  verdict.checked = check.checked;
  verdict.worst = check.worst;
  verdict.brokenSamples = check.breaks.size();
  for (std::size_t i = 0; i < check.breaks.size(); ++i) {
    // A lost sample or an edge of silence breaks a few neighbours at once.
    if (i == 0 || check.breaks[i] - check.breaks[i - 1] > 8) verdict.breaks.push_back(arrival(check.breaks[i]));
  }
  std::size_t start = std::min(std::max<std::size_t>(skip, 1), x.size());
  while (start < x.size() && x[start] == 0) ++start;
  verdict.tone = fixture::wholeTone(std::span(x).subspan(start), rate, frequency);
  return verdict;
}

// The windows in which `program` broke more often than twice what `reference`
// lost in that window and its neighbours, described; empty when there are none.
std::vector<std::string> lossBeyondTheReference(const Verdict& program, const Verdict& reference, Clock::time_point origin) {
  const auto windowOf = [&](Clock::time_point at) { return static_cast<std::size_t>((at - origin) / kWindow); };
  std::map<std::size_t, std::size_t> ours;
  std::map<std::size_t, std::size_t> theirs;
  for (const auto at : program.breaks) ours[windowOf(at)] += 1;
  for (const auto at : reference.breaks) theirs[windowOf(at)] += 1;
  std::vector<std::string> beyond;
  for (const auto& [window, count] : ours) {
    const std::size_t around = theirs[window] + theirs[window + 1] + (window > 0 ? theirs[window - 1] : 0);
    if (count <= 2 * around) continue;
    const auto from = std::chrono::duration_cast<std::chrono::seconds>(kWindow * window).count();
    beyond.push_back(std::to_string(from) + " s on: " + std::to_string(count) + " breaks, the reference " +
                     std::to_string(around) + " from " + std::to_string(std::max<long>(from - kWindow.count(), 0)) +
                     " s to " + std::to_string(from + 2 * kWindow.count()) + " s");
  }
  return beyond;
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

class Continuity : public fixture::WithServer {};

TEST_F(Continuity, ASineArrivesWholeAndOnTimeThroughBothPrograms) {
  // Neither frequency makes a whole number of periods in a 10 ms or 100 ms block.
  constexpr double systemShare = 0.17533;  // of oskelt's rate
  constexpr double micTone = 2803.7;
  const int outRate = reliability::sinkRate(*server, "sandbox_out");
  const int micRate = reliability::sinkRate(*server, "mic_feed");
  const double systemTone = systemShare * outRate;
  const auto played = reliability::steadyTone(*server, "sandbox_out", systemTone, 0.5, outRate);
  const auto spoken = reliability::steadyTone(*server, "mic_feed", micTone, 0.5, micRate);
  std::this_thread::sleep_for(1s);

  const std::string outRateText = "--rate=" + std::to_string(outRate);
  const std::vector<std::string> parec{"--raw", "--format=s16le", "--channels=1", "--latency-msec=10"};
  auto withDevice = [&](std::vector<std::string> args, const std::string& rate, const std::string& device) {
    args.push_back(rate);
    args.push_back("--device=" + device);
    return args;
  };
  struct Capture {
    const char* name;
    std::unique_ptr<fixture::ChildProcess> child;
    std::unique_ptr<fixture::ChildProcess> reference;
    double frequency;
    double rate;
    double tolerance;
  };
  // Full-scale peak of the mono mix is at most 0.5 * 32767; the resampled bound
  // is 1 % of it, far below the ~50 % a lost sample makes.
  const auto origin = Clock::now();
  Capture captures[] = {
      {"oskelt",
       std::make_unique<fixture::ChildProcess>(OSKELT_PATH, std::vector<std::string>{"--rate", std::to_string(outRate)},
                                               server->env()),
       std::make_unique<fixture::ChildProcess>("parec", withDevice(parec, outRateText, "sandbox_out.monitor"),
                                               server->env()),
       systemTone, static_cast<double>(outRate), 6.0},
      {"pindrel", std::make_unique<fixture::ChildProcess>(PINDREL_PATH, std::vector<std::string>{}, server->env()),
       std::make_unique<fixture::ChildProcess>("parec", withDevice(parec, "--rate=16000", "virtual_mic"),
                                               server->env()),
       micTone, 16000.0, 0.01 * 0.5 * 32767},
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

  for (const Capture& c : captures) {
    // The first half second may hold the stream's start-up.
    const auto skip = static_cast<std::size_t>(c.rate / 2);
    const Verdict verdict = checkCapture(*c.child, c.frequency, c.rate, skip, c.tolerance);
    const Verdict reference = checkCapture(*c.reference, c.frequency, c.rate, skip, c.tolerance);
    const double expected = std::min(static_cast<double>(length.count()) * c.rate, static_cast<double>(reference.checked));
    EXPECT_GT(static_cast<double>(verdict.checked), 0.95 * expected) << c.name;
    EXPECT_THAT(lossBeyondTheReference(verdict, reference, origin), ::testing::IsEmpty())
        << c.name << ": " << verdict.breaks.size() << " breaks (" << verdict.brokenSamples << " broken samples, worst residual "
        << verdict.worst << "); the reference " << reference.breaks.size() << " (" << reference.brokenSamples << ")";
    EXPECT_GT(verdict.tone.amplitude, 0.3) << c.name << ", whole in " << verdict.tone.windows << " of " << verdict.tone.of
                                           << " windows";
    const Pace pace = paceOf(*c.child);
    const Pace referencePace = paceOf(*c.reference);
    const double perSecond = pace.samples / pace.seconds;
    const double referencePerSecond = referencePace.samples / referencePace.seconds;
    EXPECT_GE(perSecond, std::min(c.rate, referencePerSecond) * 0.995)
        << c.name << ": " << pace.samples << " samples in " << pace.seconds << " s; the reference " << referencePerSecond
        << " samples/s";
    EXPECT_LE(perSecond, c.rate * 1.005) << c.name << ": " << pace.samples << " samples in " << pace.seconds << " s";
    std::printf(
        "[ figures  ] %s: %zu samples checked, %zu breaks (reference %zu), %zu broken samples (reference %zu), "
        "worst residual %.2f (bound %.1f), tone %.3f whole in %zu of %zu windows, %.2f samples/s (reference %.2f)\n",
        c.name, verdict.checked, verdict.breaks.size(), reference.breaks.size(), verdict.brokenSamples,
        reference.brokenSamples, verdict.worst, c.tolerance, verdict.tone.amplitude, verdict.tone.windows,
        verdict.tone.of, perSecond, referencePerSecond);
  }
}

}  // namespace
