// mixToPcm16 against the conversion written the plain way, on a million random
// buffer lists: odd values, missing and short buffers, unaligned sample data.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "oskelt/mix_to_pcm16.h"
#include "plain_mix.h"
#include "wild_samples.h"

namespace {


class ListMaker {
 public:
  explicit ListMaker(std::uint32_t seed) : rng_(seed), pool_(8 * maxSamples * 4 + 64) {}

  // A fresh list in `list`, its sample data in the reused pool.
  void make(std::vector<AudioBuffer>& list) {
    list.clear();
    const std::size_t count = pick(0, 9) < 8 ? pick(1, 3) : pick(0, 7);
    const std::size_t length = pick(0, maxSamples);
    std::size_t offset = 0;
    for (std::size_t k = 0; k < count; ++k) {
      // Mostly the first buffer's length, sometimes shorter or longer, sometimes a torn sample.
      std::size_t samples = pick(0, 3) == 0 ? pick(0, maxSamples) : length;
      const std::uint32_t tail = pick(0, 5) == 0 ? static_cast<std::uint32_t>(pick(1, 3)) : 0u;
      const std::size_t misalign = pick(0, 3);
      unsigned char* data = pool_.data() + offset + misalign;
      // A third of the buffers all special values, so that whole vectors of them meet.
      const bool special = pick(0, 2) == 0;
      for (std::size_t i = 0; i < samples; ++i) {
        const float x = special ? fixture::specialSample(rng_) : fixture::wildSample(rng_);
        std::memcpy(data + 4 * i, &x, sizeof x);
      }
      for (std::uint32_t t = 0; t < tail; ++t) data[4 * samples + t] = static_cast<unsigned char>(rng_());
      offset += 4 * samples + 8;
      const bool missing = pick(0, 9) == 0;
      list.push_back(AudioBuffer{static_cast<std::uint32_t>(pick(0, 2)),
                                 static_cast<std::uint32_t>(4 * samples + tail), missing ? nullptr : data});
    }
  }

 private:
  static constexpr std::size_t maxSamples = 21;
  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(rng_);
  }

  std::mt19937 rng_;
  std::vector<unsigned char> pool_;
};

TEST(MixToPcm16Million, EqualsThePlainConversionBitForBit) {
  constexpr std::uint32_t seed = 20240611;
  constexpr int lists = 1'000'000;
  ListMaker maker(seed);
  std::vector<AudioBuffer> list;
  int mismatches = 0;
  for (int i = 0; i < lists && mismatches < 5; ++i) {
    maker.make(list);
    const std::vector<std::uint8_t> fast = oskelt::mixToPcm16(list);
    const std::vector<std::uint8_t> plain = plainMix(list);
    if (fast != plain) {
      ++mismatches;
      ADD_FAILURE() << "list " << i << " (seed " << seed << ", " << list.size() << " buffers, first "
                    << (list.empty() ? 0u : list[0].mDataByteSize) << " bytes) differs";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
