// How a capture's writes kept to the clock, read from the stamped chunks of
// its stdout.
#pragma once

#include <cstdint>
#include <vector>

#include "child_process.h"

namespace fixture {

// From the first chunk to the last one at or before `end`: the bytes, the
// seconds from the first chunk to `end`, and the longest wait between writes.
struct Pace {
  std::size_t bytes = 0;
  double seconds = 0;
  Clock::duration longestGap{};
  // Of the nominal byte rate of mono s16le at `rate`; 0 with no time.
  double ofClock(double rate) const { return seconds > 0 ? double(bytes) / (2 * rate * seconds) : 0.0; }
};
Pace paceUntil(const std::vector<Chunk>& chunks, Clock::time_point end);

// The samples that arrived between two moments, from a sample boundary.
std::vector<std::int16_t> arrivedBetween(const std::vector<Chunk>& chunks, Clock::time_point from,
                                         Clock::time_point to);

}  // namespace fixture
