// The report picture: a title with the figures, the waveform, and the
// spectrogram below it on the same time axis, drawn with cairo.
#pragma once

#include <span>
#include <string>

namespace tools {

// `samples` as fractions of full scale; `caption` goes under the title. False
// with `error` set when the PNG cannot be written.
bool writeReportPng(const std::string& path, std::span<const double> samples, int sampleRate,
                    const std::string& title, const std::string& caption, std::string* error);

}  // namespace tools
