#pragma once
#include <cstdint>
#include <span>
#include <vector>
#include "platform/core_audio_types.h"   // AudioBuffer {uint32_t mNumberChannels; uint32_t mDataByteSize; void* mData;}
namespace oskelt {
// Averages the float32 buffers position by position into s16le bytes (2 × N, N = first buffer's bytes / 4).
std::vector<std::uint8_t> mixToPcm16(std::span<const AudioBuffer> buffers);
}
