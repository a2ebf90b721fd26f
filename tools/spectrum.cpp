/*
 * Measures level, tone amplitude and strongest frequency of a signal. The two frequency
 * measurements first remove the mean, so that a DC offset does not leak through the window into
 * low frequencies, and both weight the samples with the Hann window. dominantFrequency averages
 * power over frames from amplitudeSpectrum, while toneAmplitude evaluates a single frequency
 * directly and needs no power-of-two length.
 */
#include "spectrum.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace tools {
namespace {

// Long enough for a fine frequency grid, short enough to average over.
constexpr std::size_t longestFrame = 1 << 16;

// Expects n of at least 1; 100000 gives 65536, and 0 would still give 1.
std::size_t largestPowerOfTwoAtMost(std::size_t n) {
  std::size_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

std::vector<double> meanFree(std::span<const double> samples) {
  std::vector<double> x(samples.begin(), samples.end());
  const double mean = x.empty() ? 0.0 : std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
  for (double& v : x) v -= mean;
  return x;
}

}  // namespace

// Dividing by 32767 makes the largest positive sample exactly 1.0, so -32768 lands slightly below
// -1.0.
std::vector<double> toUnit(std::span<const std::int16_t> samples) {
  std::vector<double> unit(samples.size());
  std::transform(samples.begin(), samples.end(), unit.begin(), [](std::int16_t s) { return s / 32767.0; });
  return unit;
}

std::vector<double> hann(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by n, not n - 1, makes the window periodic: n = 4 gives 0, 0.5, 1, 0.5.
    w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
  }
  return w;
}

std::vector<double> amplitudeSpectrum(std::span<const double> frame) {
  const std::size_t n = frame.size();
  const std::vector<double> w = hann(n);
  std::vector<std::complex<double>> bins(n);
  for (std::size_t i = 0; i < n; ++i) bins[i] = frame[i] * w[i];
  fft(bins);
  const double windowSum = std::accumulate(w.begin(), w.end(), 0.0);
  std::vector<double> amplitude(n / 2 + 1);
  // A real sine splits evenly between a positive and a negative frequency, hence the factor 2;
  // dividing by the window sum undoes the window's attenuation.
  for (std::size_t k = 0; k < amplitude.size(); ++k) amplitude[k] = 2.0 * std::abs(bins[k]) / windowSum;
  return amplitude;
}

Levels levels(std::span<const double> samples) {
  Levels result;
  if (samples.empty()) return result;
  double sum = 0.0;
  for (double s : samples) {
    sum += s * s;
    result.peak = std::max(result.peak, std::abs(s));
  }
  result.rms = std::sqrt(sum / static_cast<double>(samples.size()));
  return result;
}

double toneAmplitude(std::span<const double> samples, double sampleRate, double frequency) {
  if (samples.empty()) return 0.0;
  const std::vector<double> x = meanFree(samples);
  const std::vector<double> w = hann(x.size());
  const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
  // Multiplying by this once per sample steps the phasor through the DFT's complex exponential
  // without a sine and cosine call each time.
  const std::complex<double> rotor(std::cos(step), -std::sin(step));
  std::complex<double> phasor(1.0, 0.0);
  std::complex<double> sum(0.0, 0.0);
  double weight = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += w[i] * x[i] * phasor;
    weight += w[i];
    phasor *= rotor;
    // Renormalise now and then so rounding does not shrink the phasor.
    if ((i & 1023U) == 1023U) phasor /= std::abs(phasor);
  }
  // A single sample has a window weight of zero, so the division is skipped and the result is 0.
  return weight > 0.0 ? 2.0 * std::abs(sum) / weight : 0.0;
}

double dominantFrequency(std::span<const double> samples, double sampleRate) {
  if (samples.size() < 64) return 0.0;
  const std::vector<double> x = meanFree(samples);
  const std::size_t frame = std::min(longestFrame, largestPowerOfTwoAtMost(x.size()));
  std::vector<double> power(frame / 2 + 1, 0.0);
  // Frames overlap by half and a tail that fills no frame is left out: 100000 samples give frames
  // of 65536 at 0 and 32768.
  for (std::size_t start = 0; start + frame <= x.size(); start += frame / 2) {
    const auto amplitude = amplitudeSpectrum(std::span(x).subspan(start, frame));
    for (std::size_t k = 0; k < power.size(); ++k) power[k] += amplitude[k] * amplitude[k];
  }
  // Leaving out the first and last bins drops DC and also guarantees that k - 1 and k + 1 exist
  // below.
  const auto strongest = std::max_element(power.begin() + 1, power.end() - 1);
  if (*strongest <= 1e-18) return 0.0;
  // A parabola through the log powers around the peak places it between bins.
  const auto k = static_cast<std::size_t>(strongest - power.begin());
  // The tiny addend keeps the logarithm finite for a bin with zero power.
  const double left = std::log(power[k - 1] + 1e-300);
  const double mid = std::log(power[k] + 1e-300);
  const double right = std::log(power[k + 1] + 1e-300);
  const double curvature = left - 2.0 * mid + right;
  // The offset leans towards the stronger neighbour: logs of -2, 0, -1 give curvature -3 and
  // offset 0.5 * -1 / -3, about 0.17 bins up. A flat top keeps the bin centre.
  const double offset = curvature < 0.0 ? 0.5 * (left - right) / curvature : 0.0;
  return (static_cast<double>(k) + offset) * sampleRate / static_cast<double>(frame);
}

double decibels(double fraction, double floor) {
  // A tenth of full scale gives -20 dB; zero or negative input skips the logarithm and gives the
  // floor.
  return fraction > 0.0 ? std::max(20.0 * std::log10(fraction), floor) : floor;
}

}  // namespace tools
