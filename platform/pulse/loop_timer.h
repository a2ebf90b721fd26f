// A timer on a connection's loop, set to times on the monotonic clock. The
// loop's timers take wall-clock times and keep them on the monotonic clock
// themselves. libpulse's monotonic timer calls (pa_context_rttime_new,
// _restart) need a context, and these timers run while there is none: the
// reconnection and the silence while the server is gone.
#pragma once

#include "platform/pulse/library.h"

#include <cstdint>
#include <functional>

#include "platform/pulse/handles.h"

namespace pulse {

std::int64_t monotonicUs();

class LoopTimer {
 public:
  // fire runs on the loop's thread.
  LoopTimer(pa_mainloop_api* api, std::function<void()> fire);
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // Fires at atUs, replacing any time set before.
  void at(std::int64_t atUs);
  void cancel();

 private:
  static void onTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

  pa_mainloop_api* const api_;
  const std::function<void()> fire_;
  TimeEventHandle event_;
};

}  // namespace pulse
