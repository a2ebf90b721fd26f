/*
 * Checks mixToPcm16, which averages a list of float buffers into 16-bit little-endian PCM, first
 * against worked values and then byte for byte against plainMix. Tests describe their buffers as
 * Input values; bufferList turns these into the AudioBuffer list the mixer takes, and mix or
 * expectMatchesReference runs it. That list points into the storage of the Inputs, so they have to
 * outlive the call. The generated lists start from fixed seeds and vary length, alignment,
 * trailing bytes and null pointers.
 */
#include "oskelt/mix_to_pcm16.h"
#include "pcm_analysis.h"
#include "plain_mix.h"
#include "wild_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

using oskelt::mixToPcm16;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One input buffer: its bytes, where in its storage it starts, and whether the
// list hands out a null pointer for it (the byte size is kept either way).
// Padding bytes are 0x7F, so a read past a buffer's samples adds about 3.4e38.
struct Input {
  // Holds `offset` padding bytes, then the samples, then any trailing bytes; the list is told only
  // the size after the offset.
  std::vector<unsigned char> bytes;
  bool null = false;
  std::size_t offset = 0;
};

Input floats(const std::vector<float>& samples, std::size_t trailingBytes = 0, std::size_t offset = 0) {
  Input in;
  in.offset = offset;
  in.bytes.assign(offset + samples.size() * 4 + trailingBytes, 0x7F);
  // The data() of an empty vector may be null, which memcpy does not allow even for a size of
  // zero.
  if (!samples.empty()) {
    std::memcpy(in.bytes.data() + offset, samples.data(), samples.size() * 4);
  }
  return in;
}

Input nullBuffer(std::size_t byteSize) {
  Input in;
  in.bytes.assign(byteSize, 0);
  in.null = true;
  return in;
}

// The entries point into the vectors of `inputs`, so these must be neither resized nor destroyed
// while the list is in use. A parameter taken by value would leave every pointer dangling on
// return.
std::vector<AudioBuffer> bufferList(std::vector<Input>& inputs) {
  std::vector<AudioBuffer> list;
  for (Input& in : inputs) {
    list.push_back(AudioBuffer{1, static_cast<std::uint32_t>(in.bytes.size() - in.offset),
                               in.null ? nullptr : in.bytes.data() + in.offset});
  }
  return list;
}

// Taking the inputs by value lets a test pass a braced list and keeps the storage behind the
// pointers alive until the mixer returns.
std::vector<std::uint8_t> mix(std::vector<Input> inputs) {
  const std::vector<AudioBuffer> list = bufferList(inputs);
  return mixToPcm16(list);
}



struct SingleCase {
  std::string name;
  std::vector<float> input;
  std::vector<std::int16_t> expected;
};

// A sample is scaled by 32767 and loses its fraction toward zero: 0.5 gives 16383.5, so 16383, and
// -0.5 gives -16383. The range is symmetric: -1.0 and everything below it end at -32767, not
// -32768. NaN of either sign comes out as 32767.
TEST(MixToPcm16, SingleBufferConvertsEachSample) {
  const SingleCase cases[] = {
      {"halves and quarters truncate", {0.5f, -0.5f, 0.25f, 0.75f}, {16383, -16383, 8191, 24575}},
      {"full scale and beyond clamp", {1.0f, 1.5f, -1.0f, -1.5f}, {32767, 32767, -32767, -32767}},
      {"largest float below one", {0.99999994f}, {32766}},
      {"non-finite values", {kNaN, -kNaN, kInf, -kInf}, {32767, 32767, 32767, -32767}},
      {"signed zeros", {0.0f, -0.0f}, {0, 0}},
      {"huge and tiny", {3.0e38f, -3.0e38f, 1.0e-45f, -1.0e-45f}, {32767, -32767, 0, 0}},
      {"just inside the range", {-0.99999994f, 1.0f / 32767.0f, -1.0f / 32767.0f}, {-32766, 1, -1}},
  };
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixture::fromS16le(mix({floats(c.input)})), c.expected);
  }
}

// 1.0 becomes 32767, or 0x7FFF, stored as FF 7F; -0.5 becomes -16383, or 0xC001 in two's
// complement, stored as 01 C0.
TEST(MixToPcm16, WritesLowByteFirst) {
  EXPECT_EQ(mix({floats({1.0f, -1.0f, 0.5f, -0.5f})}),
            (std::vector<std::uint8_t>{0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x3F, 0x01, 0xC0}));
}

struct ListCase {
  std::string name;
  std::vector<Input> inputs;
  std::vector<std::int16_t> expected;
};

// The whole samples of the first buffer set the output length, and the divisor is the number of
// buffers in the list, even where one is null or has already ended. So 0.125 with no partner in a
// list of two gives 0.0625, and 2047.9 truncates to 2047.
TEST(MixToPcm16, AveragesTheListPositionByPosition) {
  // Two cases pin the float arithmetic itself. The float nearest 1/3 lies slightly above it,
  // enough to reach 10933 where a division stays below. And 1e8 - 1e8 + 1 leaves 1 in list order,
  // so 32767 / 3 gives 10922; adding the 1 to -1e8 first would lose it, as floats of that size are
  // 8 apart.
  const ListCase cases[] = {
      {"sum above one clamps", {floats({1.0f, 0.25f}), floats({1.0f, 0.25f})}, {32767, 8191}},
      {"opposite signs", {floats({0.5f}), floats({-0.25f})}, {4095}},
      {"shorter second buffer still halves the tail",
       {floats({0.5f, -0.25f, 0.125f, -1.0f}), floats({0.75f, 0.5f})},
       {20479, 4095, 2047, -16383}},
      {"longer second buffer is cut at the first's length", {floats({0.5f}), floats({0.5f, 1.0f, -1.0f})}, {16383}},
      {"null second buffer still counts", {floats({1.0f, -0.5f}), nullBuffer(8)}, {16383, -8191}},
      {"null first buffer alone gives silence", {nullBuffer(8)}, {0, 0}},
      {"empty list", {}, {}},
      {"first buffer of 0 bytes", {floats({}), floats({0.5f, 0.5f})}, {}},
      {"first buffer of 3 bytes", {floats({}, 3), floats({0.5f, 0.5f})}, {}},
      {"null first buffer of 3 bytes", {nullBuffer(3), floats({0.5f})}, {}},
      {"trailing bytes of the first buffer are ignored", {floats({0.5f, -0.5f}, 2)}, {16383, -16383}},
      {"trailing bytes of a later buffer are ignored", {floats({0.5f, 0.5f}), floats({0.5f}, 3)}, {16383, 8191}},
      {"reciprocal of three, where dividing by 3 gives 10932", {floats({1.0f}), floats({0.0009765625f}), floats({0.0f})}, {10933}},
      {"sums in list order",
       {floats(std::vector<float>(9, 1.0e8f)), floats(std::vector<float>(9, -1.0e8f)), floats(std::vector<float>(9, 1.0f))},
       std::vector<std::int16_t>(9, 10922)},
      {"infinities cancel to NaN", {floats({kInf}), floats({-kInf})}, {32767}},
  };
  for (const ListCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    EXPECT_EQ(fixture::fromS16le(mix(lc.inputs)), lc.expected);
  }
}

// Two samples with one trailing byte at offset 1 read as "[9 bytes at +1] ", the size being the
// one the list hands out.
std::string describe(const std::vector<Input>& inputs) {
  std::string text;
  for (const Input& in : inputs) {
    // Appended piece by piece: GCC 12 at -O3 takes `"[" + temporary` for an overlapping copy (-Wrestrict).
    text += "[";
    text += std::to_string(in.bytes.size() - in.offset) + " bytes" + (in.null ? " null" : "") + " at +" +
            std::to_string(in.offset) + "] ";
  }
  return text;
}

void expectMatchesReference(std::vector<Input>& inputs) {
  const std::vector<AudioBuffer> list = bufferList(inputs);
  const std::vector<std::uint8_t> expected = plainMix(list);
  const std::vector<std::uint8_t> actual = mixToPcm16(list);
  // Has to come before std::mismatch, which takes no end for `expected` and would read past it if
  // `actual` were longer. A failure here leaves only this function, not the calling test.
  ASSERT_EQ(actual.size(), expected.size()) << describe(inputs);
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
  EXPECT_TRUE(a == actual.end()) << describe(inputs) << "first difference at byte " << (a - actual.begin());
}

std::vector<float> randomSamples(std::mt19937& rng, std::size_t count) {
  std::vector<float> samples(count);
  for (float& s : samples) {
    s = fixture::wildSample(rng);
  }
  return samples;
}

TEST(MixToPcm16, EveryLengthAndAlignmentMatchesReference) {
  std::mt19937 rng(7);
  for (std::size_t k = 1; k <= 3; ++k) {
    for (std::size_t length = 0; length <= 33; ++length) {
      for (std::size_t offset = 0; offset < 4; ++offset) {
        std::vector<Input> inputs;
        for (std::size_t j = 0; j < k; ++j) {
          // Buffer j gets j trailing bytes and its own alignment: with k = 3 and offset = 3 the
          // buffers start at 3, 0 and 1, so one list mixes aligned and unaligned data.
          inputs.push_back(floats(randomSamples(rng, length), j, (offset + j) % 4));
        }
        SCOPED_TRACE("k=" + std::to_string(k) + " length=" + std::to_string(length));
        expectMatchesReference(inputs);
      }
    }
  }
}

TEST(MixToPcm16, UnalignedDataGivesSameSamplesAsAligned) {
  const std::vector<float> samples = {0.5f, -0.5f, 0.25f, 0.75f, 1.5f, -kInf, kNaN, -0.0f, 0.1f};
  const std::vector<std::uint8_t> aligned = mix({floats(samples), floats(samples)});
  ASSERT_EQ(aligned.size(), 2 * samples.size());
  for (std::size_t offset = 1; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    // The two copies start at 1 and 3, then 2 and 2, then 3 and 1, so neither is aligned for a
    // float.
    EXPECT_EQ(mix({floats(samples, 0, offset), floats(samples, 0, 4 - offset)}), aligned);
  }
}

TEST(MixToPcm16, RandomListsMatchReferenceBitForBit) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const auto k = std::uniform_int_distribution<std::size_t>(1, 5)(rng);
    std::vector<Input> inputs;
    for (std::size_t j = 0; j < k; ++j) {
      // At most 283 bytes, which is 70 whole samples and 3 trailing bytes; fewer than 4 bytes give
      // a buffer without a whole sample.
      const auto bytes = std::uniform_int_distribution<std::size_t>(0, 4 * 70 + 3)(rng);
      const auto offset = std::uniform_int_distribution<std::size_t>(0, 3)(rng);
      Input in = floats(randomSamples(rng, bytes / 4), bytes % 4, offset);
      // About one buffer in seven turns null but keeps its byte size, so a null first buffer still
      // sets the output length.
      in.null = std::uniform_int_distribution<int>(0, 6)(rng) == 0;
      inputs.push_back(std::move(in));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expectMatchesReference(inputs);
    // Stops at the first bad round, so that one fault does not report thousands of times.
    if (HasFailure()) {
      return;
    }
  }
}

}  // namespace
