#include "plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bitmap_font.h"
#include "spectrum.h"

namespace tools {
namespace {

constexpr int imageWidth = 1000;
constexpr int left = 64;
constexpr int right = 16;
constexpr int plotWidth = imageWidth - left - right;
constexpr int waveTop = 52;
constexpr int waveHeight = 160;
constexpr int specTop = waveTop + waveHeight + 20;
constexpr int specHeight = 256;
constexpr int imageHeight = specTop + specHeight + 34;
constexpr double floorDb = -90.0;
constexpr double ceilingDb = -10.0;

constexpr Rgb background{24, 26, 32};
constexpr Rgb panel{12, 13, 17};
constexpr Rgb grid{52, 56, 66};
constexpr Rgb text{220, 222, 228};
constexpr Rgb dimText{150, 154, 164};
constexpr Rgb envelope{38, 120, 130};
constexpr Rgb loudness{90, 220, 210};

std::string format(const char* pattern, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// The first step of `steps` that cuts `span` into at most `most` pieces.
double tickStep(double span, std::initializer_list<double> steps, double most) {
  for (double step : steps) {
    if (span / step <= most) return step;
  }
  return *(steps.end() - 1);
}

// Dark blue through red and orange to pale yellow, as t goes from 0 to 1.
Rgb heat(double t) {
  static constexpr std::array<Rgb, 5> stops{{{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}}};
  t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
  const auto i = std::min(static_cast<std::size_t>(t), stops.size() - 2);
  const double f = t - static_cast<double>(i);
  auto mix = [f](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * f)); };
  return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

void drawWaveform(Image& image, std::span<const double> samples) {
  image.fill(left, waveTop, left + plotWidth, waveTop + waveHeight, panel);
  const double mid = waveTop + waveHeight / 2.0;
  const double half = waveHeight / 2.0 - 2.0;
  auto rowOf = [&](double v) { return static_cast<int>(std::lround(mid - std::clamp(v, -1.0, 1.0) * half)); };
  for (double v : {-0.5, 0.0, 0.5}) image.fill(left, rowOf(v), left + plotWidth, rowOf(v) + 1, grid);
  const std::size_t n = samples.size();
  for (int x = 0; x < plotWidth && n > 0; ++x) {
    const std::size_t from = std::min(n - 1, static_cast<std::size_t>(x) * n / plotWidth);
    const std::size_t to = std::max(from + 1, static_cast<std::size_t>(x + 1) * n / plotWidth);
    const auto column = samples.subspan(from, std::min(to, n) - from);
    const auto [low, high] = std::minmax_element(column.begin(), column.end());
    const double rms = levels(column).rms;
    image.fill(left + x, rowOf(*high), left + x + 1, rowOf(*low) + 1, envelope);
    image.fill(left + x, rowOf(rms), left + x + 1, rowOf(-rms) + 1, loudness);
  }
  for (const auto& [v, label] : {std::pair{1.0, "+1"}, {0.0, "0"}, {-1.0, "-1"}}) {
    drawText(image, left - 8 - textWidth(label), rowOf(v) - 3, label, dimText);
  }
  drawText(image, left + 6, waveTop + 5, "waveform (min/max, rms)", dimText);
}

void drawSpectrogram(Image& image, std::span<const double> samples, int sampleRate) {
  std::size_t frame = 64;
  while (frame * 2 <= static_cast<std::size_t>(sampleRate) / 25) frame *= 2;
  const std::size_t n = samples.size();
  const std::size_t bins = frame / 2;
  std::vector<double> window(frame);
  for (int x = 0; x < plotWidth; ++x) {
    // The frame is centred on the column's time but kept inside the recording:
    // silence padded at the edges would paint the cut as a broadband click.
    const auto centre = static_cast<std::ptrdiff_t>((static_cast<double>(x) + 0.5) * static_cast<double>(n) / plotWidth);
    const auto last = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(frame);
    const std::ptrdiff_t start = last < 0 ? 0 : std::clamp(centre - static_cast<std::ptrdiff_t>(frame / 2), std::ptrdiff_t{0}, last);
    for (std::size_t i = 0; i < frame; ++i) {
      const std::size_t at = static_cast<std::size_t>(start) + i;
      window[i] = at < n ? samples[at] : 0.0;
    }
    const auto amplitude = amplitudeSpectrum(window);
    for (int row = 0; row < specHeight; ++row) {
      const std::size_t lo = static_cast<std::size_t>(row) * bins / specHeight;
      const std::size_t hi = std::max(lo + 1, static_cast<std::size_t>(row + 1) * bins / specHeight);
      const double strongest = *std::max_element(amplitude.begin() + static_cast<std::ptrdiff_t>(lo),
                                                 amplitude.begin() + static_cast<std::ptrdiff_t>(hi));
      const double t = (decibels(strongest) - floorDb) / (ceilingDb - floorDb);
      image.set(left + x, specTop + specHeight - 1 - row, heat(t));
    }
  }
  const double nyquist = sampleRate / 2.0;
  const double step = tickStep(nyquist, {250, 500, 1000, 2000, 4000, 5000, 10000, 20000, 50000}, 8);
  for (double f = 0; f <= nyquist + 1e-9; f += step) {
    const int y = specTop + specHeight - 1 - static_cast<int>(std::lround(f / nyquist * (specHeight - 1)));
    const std::string label = f >= 1000 ? format("%gk", f / 1000) : format("%g", f);
    image.fill(left - 5, y, left, y + 1, dimText);
    drawText(image, left - 8 - textWidth(label), y - 3, label, dimText);
  }
  drawText(image, 6, specTop + specHeight / 2 - 3, "Hz", dimText);
  drawText(image, left + 6, specTop + 5,
           "spectrogram (" + format("%.0f", floorDb) + " to " + format("%.0f", ceilingDb) + " dBFS)", text);
}

void drawTimeAxis(Image& image, double seconds) {
  const double step = tickStep(seconds, {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600}, 10);
  for (double t = 0; seconds > 0 && t <= seconds + 1e-9; t += step) {
    const int x = left + static_cast<int>(std::lround(t / seconds * (plotWidth - 1)));
    for (int y = waveTop; y < specTop + specHeight; y += 4) image.set(x, y, grid);
    const std::string label = format(step < 1 ? "%.1fs" : "%.0fs", t);
    image.fill(x, specTop + specHeight, x + 1, specTop + specHeight + 5, dimText);
    drawText(image, std::min(x - textWidth(label) / 2, imageWidth - right - textWidth(label)),
             specTop + specHeight + 9, label, dimText);
  }
}

}  // namespace

Image drawReport(std::span<const double> samples, int sampleRate, const std::string& title,
                 const std::string& caption) {
  Image image(imageWidth, imageHeight, background);
  drawText(image, left, 10, title, text, 2);
  drawText(image, left, 32, caption, dimText);
  drawWaveform(image, samples);
  drawSpectrogram(image, samples, sampleRate);
  drawTimeAxis(image, static_cast<double>(samples.size()) / sampleRate);
  return image;
}

}  // namespace tools
