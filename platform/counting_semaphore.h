#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

// std::counting_semaphore's acquire, try_acquire and release, for the C++ runtimes of the
// oldest releases the programs build on, which lack <semaphore>.
class CountingSemaphore {
 public:
  explicit CountingSemaphore(std::ptrdiff_t value) : count_(value) {}
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  void acquire() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return count_ > 0; });
    --count_;
  }
  bool try_acquire() {
    std::lock_guard lock(mutex_);
    if (count_ <= 0) return false;
    --count_;
    return true;
  }
  void release(std::ptrdiff_t n = 1) {
    {
      std::lock_guard lock(mutex_);
      count_ += n;
    }
    available_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::ptrdiff_t count_;
};
