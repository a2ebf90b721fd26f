// A canonical 44-byte WAV header in front of 16-bit mono PCM.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tools {

// Writes `pcm` (s16le mono) as a WAV file; false with `error` set on failure.
bool writeWav(const std::string& path, int sampleRate, std::span<const std::uint8_t> pcm, std::string* error);

}  // namespace tools
