#include "platform/clock_keeper.h"

#include <algorithm>
#include <cmath>

namespace audio {

std::int64_t ClockKeeper::framesIn(std::int64_t us) const {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(us) * rules_.framesPerSecond / 1e6));
}

std::int64_t ClockKeeper::usFor(std::int64_t frames) const {
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * 1e6 / rules_.framesPerSecond));
}

std::size_t ClockKeeper::admit(std::size_t frames, std::int64_t nowUs) {
  if (!started_) {
    started_ = true;
    startUs_ = nowUs;
  }
  lastUs_ = nowUs;
  const bool healthy = standIn_ == 0;
  const auto count = static_cast<std::int64_t>(frames);
  const std::int64_t ahead = written_ + count - due(nowUs) - framesIn(rules_.slackUs);
  const std::int64_t skip = std::clamp(std::min(ahead, standIn_), std::int64_t{0}, count);
  standIn_ -= skip;
  written_ += count - skip;
  // No frame is recorded after it arrives, so a count ahead of the clock
  // means the clock began late: the first chunk came as a batch of audio
  // taken before it. The clock begins that much earlier, or a break would
  // wait out the batch before its silence. Not for audio that silence stood
  // in for: that is late, not early.
  if (healthy) startUs_ = std::min(startUs_, nowUs - usFor(written_));
  return static_cast<std::size_t>(skip);
}

std::size_t ClockKeeper::silence(std::int64_t nowUs, bool audioMayCome) {
  const std::int64_t slack = audioMayCome ? framesIn(rules_.slackUs) : 0;
  return standIn(due(nowUs) - slack - written_, nowUs);
}

std::size_t ClockKeeper::resume(std::size_t frames, std::int64_t nowUs) {
  return standIn(due(nowUs) - static_cast<std::int64_t>(frames) - written_, nowUs);
}

std::size_t ClockKeeper::standIn(std::int64_t behind, std::int64_t nowUs) {
  if (!started_) return 0;
  // Only for the time that has passed since audio last came: a capture that
  // fell behind earlier (a reader that stalled) is not made up for in one
  // burst.
  const std::int64_t frames = std::max<std::int64_t>(0, std::min(behind, framesIn(nowUs - lastUs_)));
  if (frames == 0) return 0;
  lastUs_ = nowUs;
  written_ += frames;
  standIn_ += frames;
  return static_cast<std::size_t>(frames);
}

}  // namespace audio
