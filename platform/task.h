// Unstructured asynchronous tasks as coroutines. A task that awaits a
// callback or sleeps holds no thread: only its frame waits. Its parts run on
// the thread that serves the tasks (serveTasks), one at a time, never on the
// thread that ran the callback: that may be the audio server's loop, which
// the task's next step may wait for. Nothing in the programs cancels a task.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/error.h"

// A task not yet started; a coroutine that returns it runs once started.
class Task {
 public:
  struct promise_type {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() noexcept { std::terminate(); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
  friend void startDetachedTask(Task task);
};

// Hands the task to the tasks' thread; the handle is not kept.
void startDetachedTask(Task task);

// Lends the calling thread to the tasks for good: it runs their parts as
// they become ready and keeps their sleeps. Only one thread serves at a time.
[[noreturn]] void serveTasks();
// The same until done() holds after one of their parts; for tests.
void serveTasksUntil(const std::function<bool()>& done);

namespace task_detail {
// Runs the part of a task that follows, on the tasks' thread, from any thread.
void resumeOnTasksThread(std::coroutine_handle<> next);
void resumeAfter(std::uint64_t nanoseconds, std::coroutine_handle<> next);
}  // namespace task_detail

// Awaited, sleeps the task; an error only when the task was cancelled.
class TaskSleep {
 public:
  explicit TaskSleep(std::uint64_t nanoseconds) : nanoseconds_(nanoseconds) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> self) const { task_detail::resumeAfter(nanoseconds_, self); }
  std::optional<NSError> await_resume() const noexcept { return std::nullopt; }

 private:
  std::uint64_t nanoseconds_;
};

inline TaskSleep taskSleep(std::uint64_t nanoseconds) { return TaskSleep(nanoseconds); }

// Starts an operation that reports through a callback; awaited, gives what
// the callback handed over. A second call of the callback is ignored; a
// callback that is destroyed without having run hands over ifDropped.
template <class T>
class AwaitedCallback {
  // Where the outcome meets the task, whichever comes first.
  struct Meeting {
    std::mutex mutex;
    std::optional<T> outcome;
    std::coroutine_handle<> waiting;

    void deliver(T value) {
      std::coroutine_handle<> next;
      {
        std::lock_guard lock(mutex);
        if (outcome) return;
        outcome.emplace(std::move(value));
        next = std::exchange(waiting, nullptr);
      }
      if (next) task_detail::resumeOnTasksThread(next);
    }
  };
  // Shared by the copies of the callback: the last to go, uncalled, drops it.
  struct Delivery {
    Delivery(std::shared_ptr<Meeting> m, T fallback) : meeting(std::move(m)), ifDropped(std::move(fallback)) {}
    ~Delivery() { meeting->deliver(std::move(ifDropped)); }
    std::shared_ptr<Meeting> meeting;
    T ifDropped;
  };

 public:
  AwaitedCallback(const std::function<void(std::function<void(T)>)>& start, T ifDropped)
      : meeting_(std::make_shared<Meeting>()) {
    auto delivery = std::make_shared<Delivery>(meeting_, std::move(ifDropped));
    start([delivery](T value) { delivery->meeting->deliver(std::move(value)); });
  }

  bool await_ready() {
    std::lock_guard lock(meeting_->mutex);
    return meeting_->outcome.has_value();
  }
  bool await_suspend(std::coroutine_handle<> self) {
    std::lock_guard lock(meeting_->mutex);
    if (meeting_->outcome) return false;
    meeting_->waiting = self;
    return true;
  }
  T await_resume() {
    std::lock_guard lock(meeting_->mutex);
    return std::move(*meeting_->outcome);
  }

 private:
  std::shared_ptr<Meeting> meeting_;
};

template <class T>
AwaitedCallback<T> awaitCallback(const std::function<void(std::function<void(T)>)>& start, T ifDropped) {
  return AwaitedCallback<T>(start, std::move(ifDropped));
}
