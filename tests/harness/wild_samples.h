// Random float samples for checking the conversion against the plain
// reference (plain_mix.h): values that stress clamping, NaN handling, zeros'
// signs and denormals, any bit pattern at all, and ordinary audio.
#pragma once

#include <cstring>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>

namespace fixture {

// Values where a vector path and the scalar one could part ways.
inline float specialSample(std::mt19937& rng) {
  using limits = std::numeric_limits<float>;
  static constexpr float special[] = {
      limits::quiet_NaN(), -limits::quiet_NaN(), limits::signaling_NaN(), limits::infinity(), -limits::infinity(),
      limits::denorm_min(), -limits::denorm_min(), limits::min(), limits::min() / 3.0f, 0.0f, -0.0f, 1.0f, -1.0f,
      0.5f, 0.99999994f, -0.99999994f, 1.0000001f, -1.0000001f, limits::max(), -limits::max(), 0.5f / 32767.0f,
      16383.5f / 32767.0f};
  return special[std::uniform_int_distribution<std::size_t>(0, std::size(special) - 1)(rng)];
}

// Mostly audio, overdriven past full scale; now and then a special value, a
// random bit pattern or a value far below one step of 16 bits.
inline float wildSample(std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
      return specialSample(rng);
    case 1: {
      const auto bits = static_cast<std::uint32_t>(rng());
      float value;
      static_assert(sizeof value == sizeof bits);
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case 2:
      return std::uniform_real_distribution<float>(-1e-37f, 1e-37f)(rng);
    default:
      return std::uniform_real_distribution<float>(-2.5f, 2.5f)(rng);
  }
}

}  // namespace fixture
