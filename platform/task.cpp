/*
 * Each task is a plain detached thread, so taskSleep just blocks its caller's thread.
 */
#include "platform/task.h"

#include <thread>

void startDetachedTask(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::optional<NSError> taskSleep(std::uint64_t nanoseconds) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
  return std::nullopt;
}
