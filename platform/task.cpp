#include "platform/task.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

// The ready parts and the sleeps of every task. The serving thread wakes only
// for a part to run or a sleep that ends: a task asleep costs no wake-up.
class Tasks {
 public:
  void ready(std::coroutine_handle<> next) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(next);
    }
    changed_.notify_one();
  }

  void after(std::uint64_t nanoseconds, std::coroutine_handle<> next) {
    // Past about 292 years from now a steady time point overflows: such a
    // sleep never ends.
    constexpr std::uint64_t longest = std::uint64_t{1} << 62;
    const Clock::time_point due =
        nanoseconds >= longest
            ? Clock::time_point::max()
            : Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)));
    {
      std::lock_guard lock(mutex_);
      // Equal times keep the order in which the sleeps began.
      sleeping_.emplace(due, next);
    }
    changed_.notify_one();
  }

  void serve(const std::function<bool()>& done) {
    for (;;) {
      const std::coroutine_handle<> next = take();
      next.resume();
      if (done && done()) return;
    }
  }

 private:
  std::coroutine_handle<> take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Clock::time_point now = Clock::now();
      while (!sleeping_.empty() && sleeping_.begin()->first <= now) {
        ready_.push_back(sleeping_.begin()->second);
        sleeping_.erase(sleeping_.begin());
      }
      if (!ready_.empty()) {
        const std::coroutine_handle<> next = ready_.front();
        ready_.pop_front();
        return next;
      }
      if (sleeping_.empty() || sleeping_.begin()->first == Clock::time_point::max()) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, sleeping_.begin()->first);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::coroutine_handle<>> ready_;
  std::multimap<Clock::time_point, std::coroutine_handle<>> sleeping_;
};

// Lives as long as the process: a task may still sleep when it ends.
Tasks& tasks() {
  static Tasks* const all = new Tasks;
  return *all;
}

}  // namespace

void startDetachedTask(Task task) { tasks().ready(std::exchange(task.handle_, nullptr)); }

void serveTasks() {
  tasks().serve(nullptr);
  std::abort();
}

void serveTasksUntil(const std::function<bool()>& done) { tasks().serve(done); }

namespace task_detail {

void resumeOnTasksThread(std::coroutine_handle<> next) { tasks().ready(next); }

void resumeAfter(std::uint64_t nanoseconds, std::coroutine_handle<> next) { tasks().after(nanoseconds, next); }

}  // namespace task_detail
