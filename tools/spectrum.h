// Spectral views of 16-bit PCM: one frame's spectrum, a whole recording's
// strongest frequency, and the level figures of the summary.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tools {

// Samples as fractions of full scale (32767 = 1.0).
std::vector<double> toUnit(std::span<const std::int16_t> samples);

// Hann-windowed amplitude spectrum of `frame` (its size a power of two), bins 0
// to size/2. A sine of peak amplitude a centred on a bin reads a there.
std::vector<double> amplitudeSpectrum(std::span<const double> frame);

struct Levels {
  double rms = 0.0;   // fraction of full scale
  double peak = 0.0;  // largest magnitude, fraction of full scale
};
Levels levels(std::span<const double> samples);

// The strongest frequency above DC in Hz, from averaged spectra of
// overlapping frames; 0 for silence or too few samples.
double dominantFrequency(std::span<const double> samples, int sampleRate);

// Decibels of a fraction of full scale, with a floor instead of -infinity.
double decibels(double fraction, double floor = -120.0);

}  // namespace tools
