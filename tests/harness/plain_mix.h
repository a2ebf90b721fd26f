// The conversion exactly as defined, one position at a time through a mix
// array: the reference the fast kernel is checked and measured against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/core_audio_types.h"

[[gnu::noinline]] inline std::vector<std::uint8_t> plainMix(std::span<const AudioBuffer> buffers) {
  if (buffers.empty() || buffers[0].mDataByteSize / 4 == 0) return {};
  const std::size_t n = buffers[0].mDataByteSize / 4;
  std::vector<float> sums(n, 0.0f);
  for (const AudioBuffer& b : buffers) {
    if (b.mData == nullptr) continue;
    const std::size_t count = std::min<std::size_t>(n, b.mDataByteSize / 4);
    for (std::size_t i = 0; i < count; ++i) {
      float x;
      std::memcpy(&x, static_cast<const unsigned char*>(b.mData) + 4 * i, sizeof x);
      sums[i] += x;
    }
  }
  const float scale = 1.0f / static_cast<float>(buffers.size());
  std::vector<std::uint8_t> out(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = sums[i] * scale;
    const float w = v < 1.0f ? std::max(v, -1.0f) * 32767.0f : 32767.0f;
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(w));
    out[2 * i] = static_cast<std::uint8_t>(bits & 0xFFu);
    out[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  return out;
}
