#include "spectrum.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tools {
namespace {

std::size_t largestPowerOfTwoAtMost(std::size_t n) {
  std::size_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

}  // namespace

std::vector<double> toUnit(std::span<const std::int16_t> samples) {
  std::vector<double> unit(samples.size());
  std::transform(samples.begin(), samples.end(), unit.begin(), [](std::int16_t s) { return s / 32767.0; });
  return unit;
}

std::vector<double> amplitudeSpectrum(std::span<const double> frame) {
  const std::size_t n = frame.size();
  std::vector<std::complex<double>> bins(n);
  double windowSum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    bins[i] = frame[i] * w;
    windowSum += w;
  }
  fft(bins);
  std::vector<double> amplitude(n / 2 + 1);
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

double dominantFrequency(std::span<const double> samples, int sampleRate) {
  constexpr std::size_t longestFrame = 8192;
  if (samples.size() < 64) return 0.0;
  const std::size_t frame = std::min(longestFrame, largestPowerOfTwoAtMost(samples.size()));
  std::vector<double> power(frame / 2 + 1, 0.0);
  for (std::size_t start = 0; start + frame <= samples.size(); start += frame / 2) {
    const auto amplitude = amplitudeSpectrum(samples.subspan(start, frame));
    for (std::size_t k = 0; k < power.size(); ++k) power[k] += amplitude[k] * amplitude[k];
  }
  const auto strongest = std::max_element(power.begin() + 1, power.end() - 1);
  if (*strongest <= 1e-18) return 0.0;
  // A parabola through the log powers around the peak places it between bins.
  const auto k = static_cast<std::size_t>(strongest - power.begin());
  const double left = std::log(power[k - 1] + 1e-300);
  const double mid = std::log(power[k] + 1e-300);
  const double right = std::log(power[k + 1] + 1e-300);
  const double curvature = left - 2.0 * mid + right;
  const double offset = curvature < 0.0 ? 0.5 * (left - right) / curvature : 0.0;
  return (static_cast<double>(k) + offset) * sampleRate / static_cast<double>(frame);
}

double decibels(double fraction, double floor) {
  return fraction > 0.0 ? std::max(20.0 * std::log10(fraction), floor) : floor;
}

}  // namespace tools
