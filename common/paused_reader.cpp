/*
 * Turns the pause allowance into a byte limit: 16000 Hz gives 16000 * 2 * 60 = 1,920,000 bytes.
 */
#include "common/paused_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/output_backlog.h"

namespace common {

void keepPcmWhileReaderPauses(double sampleRate) {
  constexpr std::size_t frameBytes = sizeof(std::int16_t);
  const double minute = std::max(1.0, sampleRate) * frameBytes * pausedReaderSeconds;
  // Capped while still a double, since converting an out-of-range value would be undefined.
  const auto bytes = static_cast<std::size_t>(std::min(minute, static_cast<double>(pausedReaderMaxBytes)));
  keepOutputWhileReaderPauses(STDOUT_FILENO, bytes, frameBytes);
}

}  // namespace common
