// What a recording holds, for the report tool and the test harness alike:
// level figures, one frame's spectrum, the amplitude of a known tone and the
// strongest frequency. Samples are fractions of full scale (32767 = 1.0).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tools {

std::vector<double> toUnit(std::span<const std::int16_t> samples);

// The Hann window of `n` points (periodic: zero at the first point only).
std::vector<double> hann(std::size_t n);

// Hann-windowed amplitude spectrum of `frame` (its size a power of two), bins 0
// to size/2. A sine of peak amplitude a centred on a bin reads a there.
std::vector<double> amplitudeSpectrum(std::span<const double> frame);

struct Levels {
  double rms = 0.0;
  double peak = 0.0;  // largest magnitude
};
Levels levels(std::span<const double> samples);

// Peak amplitude of the sine at `frequency` Hz, from a Hann-windowed single-bin
// DFT of the mean-free signal (accurate when the span holds many periods).
double toneAmplitude(std::span<const double> samples, double sampleRate, double frequency);

// The frequency of the strongest component above DC in Hz, from the averaged
// spectra of overlapping frames; 0 for silence or fewer than 64 samples. Within
// ±0.5 Hz for a steady tone over a second or more.
double dominantFrequency(std::span<const double> samples, double sampleRate);

// Decibels of a fraction of full scale, with a floor instead of -infinity.
double decibels(double fraction, double floor = -120.0);

}  // namespace tools
