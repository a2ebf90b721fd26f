// The report picture: a title, the waveform, and the spectrogram below it on
// the same time axis.
#pragma once

#include <span>
#include <string>

#include "png_image.h"

namespace tools {

// `samples` as fractions of full scale; `caption` goes under the title.
Image drawReport(std::span<const double> samples, int sampleRate, const std::string& title,
                 const std::string& caption);

}  // namespace tools
