// Unstructured asynchronous tasks: a detached thread that may wait for a
// completion callback and sleep. Nothing in the programs cancels a task.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/error.h"

// Starts body on a thread of its own; the handle is not kept.
void startDetachedTask(std::function<void()> body);

// Sleeps the calling task; an error only when the task was cancelled.
std::optional<NSError> taskSleep(std::uint64_t nanoseconds);

// Starts an operation that reports through a callback, and waits until the
// callback has run. A second call of the callback is ignored; a callback that
// is destroyed without having run hands over ifDropped.
template <class T>
T awaitCallback(const std::function<void(std::function<void(T)>)>& start, T ifDropped) {
  struct Slot {
    explicit Slot(T fallback) : ifDropped(std::move(fallback)) {}
    ~Slot() {
      if (!delivered) promise.set_value(std::move(ifDropped));
    }
    void deliver(T value) {
      std::lock_guard lock(mutex);
      if (delivered) return;
      delivered = true;
      promise.set_value(std::move(value));
    }
    std::mutex mutex;
    bool delivered = false;
    T ifDropped;
    std::promise<T> promise;
  };
  auto slot = std::make_shared<Slot>(std::move(ifDropped));
  std::future<T> outcome = slot->promise.get_future();
  start([slot](T value) { slot->deliver(std::move(value)); });
  slot.reset();
  return outcome.get();
}
