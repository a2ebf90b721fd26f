/*
 * Draws a recording as a PNG: title and caption, a waveform panel, a spectrogram below it and a
 * time axis across both. writeReportPng() makes one cairo context and passes it to the drawing
 * functions in turn, so later ones paint over earlier ones and the dashed time lines cross both
 * panels. The panels share their left edge and width, so a column stands for the same moment in
 * each. Colour, font, dash and line width stay set in the context from one function to the next.
 */
#include "plot.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "spectrum.h"

namespace tools {
namespace {

constexpr int imageWidth = 1000;
constexpr int left = 72;
constexpr int right = 16;
// 1000 - 72 - 16 = 912 columns.
constexpr int plotWidth = imageWidth - left - right;
constexpr int waveTop = 60;
constexpr int waveHeight = 160;
constexpr int specTop = waveTop + waveHeight + 20;
constexpr int specHeight = 256;
// 240 + 256 + 36 = 532. The last 36 pixels hold the time ticks and their labels.
constexpr int imageHeight = specTop + specHeight + 36;
// The colour scale runs from here to ceilingDb: -50 dB lies halfway, and levels outside take the
// colour at the nearer end.
constexpr double floorDb = -90.0;
constexpr double ceilingDb = -10.0;
constexpr const char* font = "DejaVu Sans";

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

constexpr Rgb background{24, 26, 32};
constexpr Rgb panel{12, 13, 17};
constexpr Rgb grid{52, 56, 66};
constexpr Rgb text{220, 222, 228};
constexpr Rgb dimText{150, 154, 164};
constexpr Rgb envelope{38, 120, 130};
constexpr Rgb loudness{90, 220, 210};

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void setColor(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void fillRect(cairo_t* cr, double x, double y, double width, double height, Rgb c) {
  setColor(cr, c);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

enum class Align { start, centre, end };

// Leaves the font and size selected in the context. The width is the advance, so it counts spaces
// at the ends as well.
double textWidth(cairo_t* cr, const std::string& words, double size, bool bold = false) {
  cairo_select_font_face(cr, font, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, words.c_str(), &extents);
  return extents.x_advance;
}

// `y` is the baseline.
void label(cairo_t* cr, double x, double y, const std::string& words, double size, Rgb c, Align align = Align::start,
           bool bold = false) {
  // Needed for each alignment, because this call also selects the font that cairo_show_text uses
  // below.
  const double width = textWidth(cr, words, size, bold);
  if (align == Align::centre) x -= width / 2;
  if (align == Align::end) x -= width;
  setColor(cr, c);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, words.c_str());
}

// `pattern` must take exactly one double; text beyond 31 characters is cut off.
std::string format(const char* pattern, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// The first step of `steps` that cuts `span` into at most `most` pieces.
double tickStep(double span, std::initializer_list<double> steps, double most) {
  // The steps must be in rising order. With a span of 8000 and at most 8 pieces, 250 and 500 give
  // 32 and 16, so 1000 is returned.
  for (double step : steps) {
    if (span / step <= most) return step;
  }
  // A span too long for the whole list gets the largest step and more pieces than `most`: 7200 s
  // at 600 s makes 12.
  return *(steps.end() - 1);
}

// Dark blue through red and orange to pale yellow, as t goes from 0 to 1.
Rgb heat(double t) {
  static constexpr std::array<Rgb, 5> stops{{{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}}};
  t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
  // Keeps i + 1 inside the table: t = 1 scales to 4, and the cap gives i = 3 with f = 1, exactly
  // the last stop.
  const auto i = std::min(static_cast<std::size_t>(t), stops.size() - 2);
  const double f = t - static_cast<double>(i);
  auto mix = [f](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * f)); };
  return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

void drawWaveform(cairo_t* cr, std::span<const double> samples) {
  fillRect(cr, left, waveTop, plotWidth, waveHeight, panel);
  const double mid = waveTop + waveHeight / 2.0;
  // Full scale stays two pixels inside the panel: with mid 140 and half 78, +1 lands on 62 and -1
  // on 218.
  const double half = waveHeight / 2.0 - 2.0;
  auto rowOf = [&](double v) { return mid - std::clamp(v, -1.0, 1.0) * half; };
  cairo_set_line_width(cr, 1.0);
  setColor(cr, grid);
  for (double v : {-0.5, 0.0, 0.5}) {
    // Cairo's whole coordinates lie between pixels; the added half centres a one-pixel line on a
    // row and keeps it sharp.
    cairo_move_to(cr, left, std::round(rowOf(v)) + 0.5);
    cairo_line_to(cr, left + plotWidth, std::round(rowOf(v)) + 0.5);
  }
  cairo_stroke(cr);
  // One column a pixel: the span of the samples it covers, and their rms.
  const std::size_t n = samples.size();
  std::vector<std::array<double, 3>> columns;
  // An empty recording gives no columns and leaves only the grid; n - 1 below would wrap around at
  // zero.
  for (int x = 0; x < plotWidth && n > 0; ++x) {
    const std::size_t from = std::min(n - 1, static_cast<std::size_t>(x) * n / plotWidth);
    // At least one sample per column, since the minimum of an empty range cannot be read. With
    // 9120 samples a column covers 10; with fewer than 912, neighbouring columns share a sample.
    const std::size_t to = std::max(from + 1, static_cast<std::size_t>(x + 1) * n / plotWidth);
    const auto column = samples.subspan(from, std::min(to, n) - from);
    const auto [low, high] = std::minmax_element(column.begin(), column.end());
    columns.push_back({*low, *high, levels(column).rms});
  }
  // The envelope goes first and the rms band over it, as the band would otherwise be hidden. Each
  // pass collects its columns in one path and strokes it once.
  for (const bool rmsBand : {false, true}) {
    for (std::size_t x = 0; x < columns.size(); ++x) {
      const auto [low, high, rms] = columns[x];
      const double top = rowOf(rmsBand ? rms : high);
      const double bottom = rowOf(rmsBand ? -rms : low);
      const double centre = (top + bottom) / 2;
      // At least a pixel, so silence still shows as a line.
      cairo_move_to(cr, left + static_cast<double>(x) + 0.5, std::min(top, centre - 0.5));
      cairo_line_to(cr, left + static_cast<double>(x) + 0.5, std::max(bottom, centre + 0.5));
    }
    setColor(cr, rmsBand ? loudness : envelope);
    cairo_stroke(cr);
  }
  for (const auto& [v, words] : {std::pair{1.0, "+1"}, {0.0, "0"}, {-1.0, "−1"}}) {
    label(cr, left - 8, rowOf(v) + 4, words, 11, dimText, Align::end);
  }
  label(cr, left + 8, waveTop + 16, "waveform (min/max, rms)", 11, dimText);
}

void drawSpectrogram(cairo_t* cr, std::span<const double> samples, int sampleRate) {
  // The largest power of two within a 25th of a second, but at least 64: 16000 Hz allows 640
  // samples and gives 512, 44100 Hz allows 1764 and gives 1024.
  std::size_t frame = 64;
  while (frame * 2 <= static_cast<std::size_t>(sampleRate) / 25) frame *= 2;
  const std::size_t n = samples.size();
  const std::size_t bins = frame / 2;
  Surface pixels(cairo_image_surface_create(CAIRO_FORMAT_RGB24, plotWidth, specHeight), &cairo_surface_destroy);
  // Cairo wants a flush before its pixels are touched directly and cairo_surface_mark_dirty()
  // afterwards, or it may work from stale contents.
  cairo_surface_flush(pixels.get());
  unsigned char* data = cairo_image_surface_get_data(pixels.get());
  const int stride = cairo_image_surface_get_stride(pixels.get());
  if (data == nullptr) return;
  std::vector<double> window(frame);
  for (int x = 0; x < plotWidth; ++x) {
    // The frame is centred on the column's time but kept inside the recording:
    // silence padded at the edges would paint the cut as a broadband click.
    const auto centre = static_cast<std::ptrdiff_t>((static_cast<double>(x) + 0.5) * static_cast<double>(n) / plotWidth);
    const auto last = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(frame);
    // A recording shorter than the frame makes `last` negative, which std::clamp cannot take as an
    // upper bound. The frame then starts at 0 and zeros fill its end.
    const std::ptrdiff_t start = last < 0 ? 0 : std::clamp(centre - static_cast<std::ptrdiff_t>(frame / 2), std::ptrdiff_t{0}, last);
    for (std::size_t i = 0; i < frame; ++i) {
      const std::size_t at = static_cast<std::size_t>(start) + i;
      window[i] = at < n ? samples[at] : 0.0;
    }
    const auto amplitude = amplitudeSpectrum(window);
    for (int row = 0; row < specHeight; ++row) {
      const std::size_t lo = static_cast<std::size_t>(row) * bins / specHeight;
      // At 16000 Hz there are 256 bins, one for each row. At 8000 Hz there are 128, so two rows
      // share a bin and lo + 1 keeps the range from being empty. At 44100 Hz a row covers two bins
      // and shows the stronger, so a narrow tone is not lost.
      const std::size_t hi = std::max(lo + 1, static_cast<std::size_t>(row + 1) * bins / specHeight);
      const double strongest = *std::max_element(amplitude.begin() + static_cast<std::ptrdiff_t>(lo),
                                                 amplitude.begin() + static_cast<std::ptrdiff_t>(hi));
      const Rgb c = heat((decibels(strongest) - floorDb) / (ceilingDb - floorDb));
      // Row 0 is the lowest frequency and belongs at the bottom, while the surface is stored from
      // the top down. The stride counts bytes, so it is applied before the cast, and x counts
      // whole pixels after it.
      auto* pixel = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(specHeight - 1 - row) * stride) + x;
      *pixel = static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
    }
  }
  cairo_surface_mark_dirty(pixels.get());
  cairo_set_source_surface(cr, pixels.get(), left, specTop);
  cairo_paint(cr);

  const double nyquist = sampleRate / 2.0;
  const double step = tickStep(nyquist, {250, 500, 1000, 2000, 4000, 5000, 10000, 20000, 50000}, 8);
  setColor(cr, dimText);
  for (double f = 0; f <= nyquist + 1e-9; f += step) {
    // 256 rows have 255 steps between them: 0 Hz falls on row 495 and the highest frequency on row
    // 240.
    const double y = std::round(specTop + specHeight - 1 - f / nyquist * (specHeight - 1)) + 0.5;
    cairo_move_to(cr, left - 5, y);
    cairo_line_to(cr, left, y);
  }
  cairo_stroke(cr);
  for (double f = 0; f <= nyquist + 1e-9; f += step) {
    const double y = specTop + specHeight - 1 - f / nyquist * (specHeight - 1);
    // From 1000 up, labels count in thousands: 1500 becomes "1.5k".
    label(cr, left - 8, y + 4, f >= 1000 ? format("%gk", f / 1000) : format("%g", f), 11, dimText, Align::end);
  }
  cairo_save(cr);
  // Moving the origin first makes the text turn about its own centre; the save and restore keep
  // the turn from later drawing.
  cairo_translate(cr, 16, specTop + specHeight / 2.0);
  cairo_rotate(cr, -std::numbers::pi / 2);
  label(cr, 0, 0, "frequency (Hz)", 11, dimText, Align::centre);
  cairo_restore(cr);
  label(cr, left + 8, specTop + 16,
        "spectrogram (" + format("%.0f", floorDb) + " to " + format("%.0f", ceilingDb) + " dBFS)", 11, text);
}

void drawTimeAxis(cairo_t* cr, double seconds) {
  const double step = tickStep(seconds, {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600}, 10);
  // The small margin keeps the last tick: three steps of 0.1 add up to slightly more than 0.3. An
  // empty recording has no ticks, and t / seconds is never worked out with zero.
  for (double t = 0; seconds > 0 && t <= seconds + 1e-9; t += step) {
    const double x = std::round(left + t / seconds * (plotWidth - 1)) + 0.5;
    const double dash[] = {2.0, 3.0};
    cairo_set_dash(cr, dash, 2, 0);
    setColor(cr, grid);
    cairo_move_to(cr, x, waveTop);
    cairo_line_to(cr, x, specTop + specHeight);
    cairo_stroke(cr);
    // The dash pattern stays in the context, so it is cleared to draw the tick below solid.
    cairo_set_dash(cr, nullptr, 0, 0);
    setColor(cr, dimText);
    cairo_move_to(cr, x, specTop + specHeight);
    cairo_line_to(cr, x, specTop + specHeight + 5);
    cairo_stroke(cr);
    // The steps under a second need one decimal, the others are whole seconds.
    const std::string words = format(step < 1 ? "%.1f s" : "%.0f s", t);
    // Centred on its tick, but kept inside the picture.
    const double width = textWidth(cr, words, 11);
    // Limits the right edge of the text to 984, where the plot ends.
    label(cr, std::min(x - width / 2, imageWidth - right - width), specTop + specHeight + 20, words, 11, dimText);
  }
}

}  // namespace

bool writeReportPng(const std::string& path, std::span<const double> samples, int sampleRate,
                    const std::string& title, const std::string& caption, std::string* error) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, imageWidth, imageHeight), &cairo_surface_destroy);
  Context cr(cairo_create(surface.get()), &cairo_destroy);
  fillRect(cr.get(), 0, 0, imageWidth, imageHeight, background);
  label(cr.get(), left, 26, title, 18, text, Align::start, true);
  label(cr.get(), left, 46, caption, 12, dimText);
  drawWaveform(cr.get(), samples);
  drawSpectrogram(cr.get(), samples, sampleRate);
  drawTimeAxis(cr.get(), static_cast<double>(samples.size()) / sampleRate);
  // A cairo context keeps its first error and ignores later drawing calls, so one check here
  // covers all the steps above.
  cairo_status_t status = cairo_status(cr.get());
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png(surface.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace tools
