/*
 * Turns a monotonic deadline into the wall-clock time the loop takes, re-arming one event that
 * lives as long as the timer.
 */
#include "platform/pulse/loop_timer.h"

#include <algorithm>

namespace pulse {

std::int64_t monotonicUs() { return static_cast<std::int64_t>(pa_rtclock_now()); }

LoopTimer::LoopTimer(pa_mainloop_api* api, std::function<void()> fire)
    : api_(api), fire_(std::move(fire)), event_(api->time_new(api, nullptr, onTime, this), TimeEventRelease{api}) {}

void LoopTimer::at(std::int64_t atUs) {
  timeval tv;
  pa_gettimeofday(&tv);
  // A deadline already past becomes a zero delay; cast to unsigned, a negative one would be
  // enormous.
  pa_timeval_add(&tv, static_cast<pa_usec_t>(std::max<std::int64_t>(0, atUs - monotonicUs())));
  api_->time_restart(event_.get(), &tv);
}

void LoopTimer::cancel() { api_->time_restart(event_.get(), nullptr); }

void LoopTimer::onTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  static_cast<LoopTimer*>(self)->fire_();
}

}  // namespace pulse
