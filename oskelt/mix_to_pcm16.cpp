#include "oskelt/mix_to_pcm16.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oskelt {
namespace {

using Bytes = const unsigned char*;

std::size_t samplesOf(const AudioBuffer& buffer, std::size_t n) {
  if (buffer.mData == nullptr) {
    return 0;
  }
  return std::min<std::size_t>(n, buffer.mDataByteSize / 4);
}

// Sample data may be unaligned.
float loadSample(Bytes data, std::size_t i) {
  float x;
  std::memcpy(&x, data + 4 * i, sizeof x);
  return x;
}

void storeSample(std::uint8_t* out, std::size_t i, float v) {
  const float w = v < 1.0f ? std::max(v, -1.0f) * 32767.0f : 32767.0f;
  const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(w));
  out[2 * i] = static_cast<std::uint8_t>(bits & 0xFFu);
  out[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
}

#if defined(__SSE2__)
__m128 loadFour(Bytes data, std::size_t i) {
  return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 4 * i)));
}

template <bool Scaled>
__m128i toSamples(__m128 sum, __m128 scale) {
  // minps/maxps return their second operand when the first is NaN, so NaN
  // clamps to +1 exactly like the failing v < 1 test of the scalar path.
  const __m128 v = Scaled ? _mm_mul_ps(sum, scale) : sum;
  const __m128 clamped = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(1.0f)), _mm_set1_ps(-1.0f));
  return _mm_cvttps_epi32(_mm_mul_ps(clamped, _mm_set1_ps(32767.0f)));
}
#endif

// Buffers covering the whole run. A lone one skips the 0 + x, which only turns
// -0 into +0 or quiets a signalling NaN; both convert alike.
template <std::size_t Count>
struct FixedSources {
  Bytes data[Count];

  float sum(std::size_t i) const {
    if constexpr (Count == 1) {
      return loadSample(data[0], i);
    }
    float acc = 0.0f;
    for (Bytes d : data) {
      acc += loadSample(d, i);
    }
    return acc;
  }
#if defined(__SSE2__)
  __m128 sumFour(std::size_t i) const {
    if constexpr (Count == 1) {
      return loadFour(data[0], i);
    }
    __m128 acc = _mm_setzero_ps();
    for (Bytes d : data) {
      acc = _mm_add_ps(acc, loadFour(d, i));
    }
    return acc;
  }
#endif
};

// Three or more buffers: rechecks per position which ones cover the run.
struct ListSources {
  std::span<const AudioBuffer> buffers;
  std::size_t n;
  std::size_t begin;

  bool covers(const AudioBuffer& b) const { return samplesOf(b, n) > begin; }

  float sum(std::size_t i) const {
    float acc = 0.0f;
    for (const AudioBuffer& b : buffers) {
      if (covers(b)) {
        acc += loadSample(static_cast<Bytes>(b.mData), i);
      }
    }
    return acc;
  }
#if defined(__SSE2__)
  __m128 sumFour(std::size_t i) const {
    __m128 acc = _mm_setzero_ps();
    for (const AudioBuffer& b : buffers) {
      if (covers(b)) {
        acc = _mm_add_ps(acc, loadFour(static_cast<Bytes>(b.mData), i));
      }
    }
    return acc;
  }
#endif
};

// Scaled is false only for a one-buffer list, whose scale is exactly 1.
template <bool Scaled, typename Sources>
void convertRange(const Sources& sources, float scale, std::size_t begin, std::size_t end, std::uint8_t* out) {
  std::size_t i = begin;
#if defined(__SSE2__)
  const __m128 scales = _mm_set1_ps(scale);
  for (; i + 8 <= end; i += 8) {
    const __m128i lo = toSamples<Scaled>(sources.sumFour(i), scales);
    const __m128i hi = toSamples<Scaled>(sources.sumFour(i + 4), scales);
    // Values lie within +-32767, so the saturating pack is exact; x86 stores little-endian.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(lo, hi));
  }
  if (i + 4 <= end) {
    const __m128i four = toSamples<Scaled>(sources.sumFour(i), scales);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(four, four));
    i += 4;
  }
#endif
  for (; i < end; ++i) {
    storeSample(out, i, Scaled ? sources.sum(i) * scale : sources.sum(i));
  }
}

}  // namespace

std::vector<std::uint8_t> mixToPcm16(std::span<const AudioBuffer> buffers) {
  if (buffers.empty()) {
    return {};
  }
  const std::size_t n = buffers[0].mDataByteSize / 4;
  if (n == 0) {
    return {};
  }
  const float scale = 1.0f / static_cast<float>(buffers.size());
  std::vector<std::uint8_t> out(2 * n);

  // No mix array: within a run of positions the same buffers contribute, so
  // summing them in registers in list order equals the sequential sum.
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = n;
    std::size_t active = 0;
    Bytes first[2] = {};
    for (const AudioBuffer& b : buffers) {
      const std::size_t len = samplesOf(b, n);
      if (len <= begin) {
        continue;
      }
      end = std::min(end, len);
      if (active < 2) {
        first[active] = static_cast<Bytes>(b.mData);
      }
      ++active;
    }
    switch (active) {
      case 0:
        break;  // mix of +0.0 scales to the zeros already in place
      case 1:
        if (buffers.size() == 1) {
          convertRange<false>(FixedSources<1>{{first[0]}}, scale, begin, end, out.data());
        } else {
          convertRange<true>(FixedSources<1>{{first[0]}}, scale, begin, end, out.data());
        }
        break;
      case 2:
        convertRange<true>(FixedSources<2>{{first[0], first[1]}}, scale, begin, end, out.data());
        break;
      default:
        convertRange<true>(ListSources{buffers, n, begin}, scale, begin, end, out.data());
        break;
    }
    begin = end;
  }
  return out;
}

}  // namespace oskelt
