#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core_audio_types.h"

namespace oskelt {

// Averages the float32 buffers position by position into s16le bytes:
// 2 × N bytes, N being the first buffer's byte size / 4; empty for none.
std::vector<std::uint8_t> mixToPcm16(std::span<const AudioBuffer> buffers);

}  // namespace oskelt
