// The PCM measures on synthetic signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "pcm_analysis.h"

namespace {

// Gives the PCM measures computed signals whose answers are known in advance. Most tests build a
// sine, damage it in place or mix it with another, and compare level, frequency, window count or
// number of breaks with values worked out from the damage. The samples are mono at 16 kHz;
// resampledFrom48k derives them from a 48 kHz signal, so that damage done before a resampler can
// be told from damage done after it.
constexpr int kRate = 16000;

std::vector<std::int16_t> sine(double frequency, double amplitude, double seconds, double phase = 0.3) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    // Values are scaled to 32767 and rounded, so each sample is off by at most half a step, far
    // below the tolerances used here.
    samples[i] = static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(2 * std::numbers::pi * frequency * t + phase)));
  }
  return samples;
}

TEST(PcmAnalysis, DecodesLittleEndianWhateverTheHost) {
  const std::vector<std::uint8_t> bytes{0x01, 0x80, 0xff, 0x7f, 0x00, 0x00, 0xfe, 0xff, 0x34, 0x12, 0x99};
  EXPECT_EQ(fixture::fromS16le(bytes), (std::vector<std::int16_t>{-32767, 32767, 0, -2, 0x1234}));
}

TEST(PcmAnalysis, MeasuresFrequencyAndAmplitudeOfKnownTones) {
  struct Case {
    double frequency, amplitude, seconds;
  };
  for (const Case c : {Case{440.0, 0.5, 1.0}, Case{440.7, 0.1, 1.0}, Case{1000.0, 0.25, 1.5}, Case{97.3, 0.9, 2.0},
                       Case{5123.0, 0.05, 1.0}}) {
    SCOPED_TRACE(c.frequency);
    auto tone = sine(c.frequency, c.amplitude, c.seconds);
    EXPECT_NEAR(fixture::dominantFrequency(tone, kRate), c.frequency, 0.5);
    EXPECT_NEAR(fixture::toneAmplitude(tone, kRate, c.frequency), c.amplitude, 0.01 * c.amplitude + 1e-4);
    EXPECT_NEAR(fixture::rms(tone), c.amplitude / std::sqrt(2.0), 0.01 * c.amplitude + 1e-4);
    // Half as high again as the tone, there must be almost nothing: this catches a measure that
    // returns the overall level whatever frequency it is asked for.
    EXPECT_LT(fixture::toneAmplitude(tone, kRate, c.frequency * 1.5), 0.01 * c.amplitude + 1e-4);
  }
  EXPECT_EQ(fixture::dominantFrequency(std::vector<std::int16_t>(kRate, 0), kRate), 0.0);

  auto mix = sine(300.0, 0.2, 1.0);
  auto loud = sine(2000.0, 0.6, 1.0, 1.1);
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<std::int16_t>(mix[i] + loud[i]);
  EXPECT_NEAR(fixture::dominantFrequency(mix, kRate), 2000.0, 0.5);
  EXPECT_NEAR(fixture::toneAmplitude(mix, kRate, 300.0), 0.2, 0.005);
}

// Three seconds of a 440 Hz tone at 0.6, spoiled in the ways a capture can be.
TEST(PcmAnalysis, WholeToneMeasuresOnlyWhereTheSineIsWhole) {
  struct Case {
    std::string what;
    std::function<void(std::vector<std::int16_t>&)> spoil;
    double amplitude;
    std::size_t windows;  // of 30
  };
  const auto silence = [](std::size_t from, std::size_t to) {
    return [=](std::vector<std::int16_t>& x) { std::fill(x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(to), 0); };
  };
  // The 48000 samples make 30 windows of 1600. The late start silences 19205 samples, which is 12
  // windows and 5 samples of the next, so 17 stay whole. The 10 ms gap lies inside one window and
  // leaves 29.
  const Case cases[] = {
      {"whole", [](auto&) {}, 0.6, 30},
      {"starts late", silence(0, 12 * kRate / 10 + 5), 0.6, 17},
      {"a gap of 10 ms", silence(kRate, kRate + kRate / 100), 0.6, 29},
      {"a lost sample in each of eight windows",
       [](std::vector<std::int16_t>& x) {
         // Erasing from the back keeps the earlier positions valid. The cuts fall in the middle of
         // every second window; the 47992 samples left fill 29 windows, of which 8 are broken.
         for (int k = 7; k >= 0; --k) x.erase(x.begin() + 800 + k * kRate / 5);
       },
       0.6, 29 - 8},
      {"silent", silence(0, 3 * kRate), 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto x = sine(440.0, 0.6, 3.0);
    c.spoil(x);
    const fixture::WholeTone tone = fixture::wholeTone(x, kRate, 440.0);
    EXPECT_NEAR(tone.amplitude, c.amplitude, 0.006);
    EXPECT_EQ(tone.windows, c.windows);
  }
  // Where the tone starts late, the level over the whole span is no level at all.
  auto late = sine(440.0, 0.6, 3.0);
  silence(0, 12 * kRate / 10)(late);
  // The tone fills 1.8 of 3 seconds, so the level over the span comes to about 0.6 * 0.6 = 0.36.
  EXPECT_LT(fixture::toneAmplitude(late, kRate, 440.0), 0.45);
}

// What a server's resampler hands a 16 kHz stream from its 48 kHz graph: a
// windowed-sinc low pass, one sample in three kept.
std::vector<std::int16_t> resampledFrom48k(const std::vector<double>& graph) {
  constexpr int half = 64;
  std::vector<double> taps;
  for (int k = -half; k <= half; ++k) {
    // The cutoff of 7000 Hz lies below 8000 Hz, half the output rate, so that little folds back
    // when two samples in three are dropped.
    const double x = 2 * std::numbers::pi * 7000.0 / 48000.0 * k;
    const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * k / half) + 0.08 * std::cos(2 * std::numbers::pi * k / half);
    // At k = 0 the quotient would be 0/0, so its limit of 1 is used.
    taps.push_back((k == 0 ? 1.0 : std::sin(x) / x) * window);
  }
  double sum = 0;
  for (double t : taps) sum += t;
  std::vector<std::int16_t> out;
  // Starts and stops where all 129 taps lie inside the signal, so no edge is padded. The input
  // must be longer than 128 frames to yield any output.
  for (std::size_t at = half; at + half < graph.size(); at += 3) {
    double y = 0;
    // A negative k wraps when converted to unsigned, and the subtraction wraps back, so the index
    // is at + |k|.
    for (int k = -half; k <= half; ++k) y += taps[static_cast<std::size_t>(k + half)] * graph[at - static_cast<std::size_t>(k)];
    out.push_back(static_cast<std::int16_t>(std::lround(y / sum)));
  }
  return out;
}

// Two seconds of 1234.5 Hz at 0.5, as a stream at 16 kHz receives it, broken
// where the stream itself loses or spoils samples, or where the graph before
// the resampler lost a cycle of 256 frames.
TEST(PcmAnalysis, SineStepsAreTheBreaksOfTheStreamItselfNotThoseBeforeAResampler) {
  constexpr double frequency = 1234.5;
  // One percent of the tone's peak, about 164 steps of the 16-bit scale.
  constexpr double tolerance = 0.01 * 0.5 * 32767;
  using Spoil = std::function<void(std::vector<std::int16_t>&)>;
  const auto erase = [](std::size_t at, std::size_t count) -> Spoil {
    return [=](std::vector<std::int16_t>& x) {
      x.erase(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + count));
    };
  };
  struct Case {
    std::string what;
    bool graphLostACycle;
    Spoil spoil;
    std::size_t steps;
  };
  // A lost block counts once, where the phase jumps: 160 samples are 12.345 cycles, so the sine
  // does not line up again. Inserted silence counts twice, on entering and on leaving it.
  const Case cases[] = {
      {"whole", false, [](auto&) {}, 0},
      {"a sample lost", false, erase(9001, 1), 1},
      {"a block of 10 ms lost", false, erase(12000, 160), 1},
      {"a sample doubled", false, [](auto& x) { x.insert(x.begin() + 7003, x[7003]); }, 1},
      {"a sample spoiled", false, [](auto& x) { x[20001] = static_cast<std::int16_t>(x[20001] / 2); }, 1},
      {"10 ms of silence stood in", false,
       [](auto& x) { x.insert(x.begin() + 15007, 160, std::int16_t{0}); }, 2},
      {"a cycle lost before the resampler", true, [](auto&) {}, 0},
      {"a cycle lost before the resampler, a sample after it", true, erase(25003, 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> graph;
    for (std::size_t n = 0; n < 2 * 48000; ++n) {
      // n runs on while nothing is stored, so the sine resumes 256 frames later in phase, about
      // 6.58 cycles on.
      if (c.graphLostACycle && n >= 48000 && n < 48000 + 256) continue;
      graph.push_back(0.5 * 32767 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / 48000 + 0.3));
    }
    // The filter spreads a jump in the graph over some 43 output samples. Damage must be applied
    // after this call to stay abrupt.
    std::vector<std::int16_t> x = resampledFrom48k(graph);
    c.spoil(x);
    const std::vector<std::size_t> steps = fixture::sineSteps(x, frequency, kRate, 100, tolerance);
    EXPECT_EQ(steps.size(), c.steps);
    // The lost cycle does break the sine, over many samples.
    if (c.graphLostACycle) {
      EXPECT_GT(fixture::checkSine(x, frequency, kRate, 100, tolerance).breaks.size(), 6u);
    }
  }
}

// Two tones mixed, with holes of silence in under half the windows: each
// tone's median level is its own, where the level over the span is not.
TEST(PcmAnalysis, MedianToneAmplitudeIgnoresHolesInAMix) {
  auto mix = sine(440.0, 0.3, 2.0);
  const auto quiet = sine(1000.0, 0.1, 2.0, 1.1);
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<std::int16_t>(mix[i] + quiet[i]);
  // The two holes silence 10000 of 32000 samples, which pulls the 440 Hz level over the span down
  // to about 0.3 * 22000 / 32000 = 0.21.
  std::fill(mix.begin(), mix.begin() + kRate / 2, 0);
  std::fill(mix.begin() + kRate + 123, mix.begin() + kRate + 2123, 0);
  EXPECT_LT(fixture::toneAmplitude(mix, kRate, 440.0), 0.25);
  EXPECT_NEAR(fixture::medianToneAmplitude(mix, kRate, 440.0), 0.3, 0.003);
  EXPECT_NEAR(fixture::medianToneAmplitude(mix, kRate, 1000.0), 0.1, 0.002);
  EXPECT_EQ(fixture::medianToneAmplitude(std::vector<std::int16_t>(kRate / 20, 0), kRate, 440.0), 0.0);
}

}  // namespace
