/*
 * Reads a capture's time-stamped chunks in arrival order, either adding up bytes and the longest
 * gap up to an end time, or joining the bytes of a time window into samples. The offset counts the
 * chunks outside the window too, since sample boundaries depend on the whole stream.
 */
#include "pcm_pace.h"

#include <algorithm>

#include "pcm_analysis.h"

namespace fixture {

Pace paceUntil(const std::vector<Chunk>& chunks, Clock::time_point end) {
  Pace pace;
  if (chunks.empty()) return pace;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].at > end) break;
    pace.bytes += chunks[i].bytes.size();
    if (i > 0) pace.longestGap = std::max(pace.longestGap, chunks[i].at - chunks[i - 1].at);
  }
  pace.seconds = std::chrono::duration<double>(end - chunks.front().at).count();
  return pace;
}

std::vector<std::int16_t> arrivedBetween(const std::vector<Chunk>& chunks, Clock::time_point from,
                                         Clock::time_point to) {
  std::vector<std::uint8_t> bytes;
  std::size_t offset = 0;
  for (const Chunk& chunk : chunks) {
    // Keep whole samples: an odd offset means the previous chunk split one.
    if (chunk.at >= from && chunk.at <= to) {
      // With 3 bytes before the window, its first byte finishes an earlier sample and is dropped.
      if (bytes.empty() && offset % 2 == 1) {
        bytes.insert(bytes.end(), chunk.bytes.begin() + 1, chunk.bytes.end());
      } else {
        bytes.insert(bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
      }
    }
    offset += chunk.bytes.size();
  }
  return fromS16le(bytes);
}

}  // namespace fixture
