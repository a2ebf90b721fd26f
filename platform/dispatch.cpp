#include "platform/dispatch.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {
// Shared by the queue and its worker, so a queue whose last reference goes
// from one of its own blocks does not pull the state from under the worker.
struct SerialState {
  void run() {
    // A queue may be first used from a thread that blocks every signal (the
    // audio server's loop does); a write into a closed pipe must still raise
    // SIGPIPE here.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !blocks.empty(); });
      if (blocks.empty()) return;
      dispatch_block_t block = std::move(blocks.front());
      lock.unlock();
      block();
      block = nullptr;
      lock.lock();
      blocks.pop_front();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<dispatch_block_t> blocks;  // the front one is running
  bool stopping = false;
};
}  // namespace

struct DispatchQueue {
  DispatchQueue(std::string queueLabel, bool isSerial) : label(std::move(queueLabel)), serial(isSerial) {}

  ~DispatchQueue() {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(state->mutex);
      state->stopping = true;
    }
    state->wake.notify_one();
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }

  const std::string label;
  const bool serial;
  const std::shared_ptr<SerialState> state = std::make_shared<SerialState>();
  std::thread worker;
};

struct DispatchSemaphore {
  explicit DispatchSemaphore(long value) : count(static_cast<std::ptrdiff_t>(value)) {}
  std::counting_semaphore<> count;
};

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t) {
  return std::make_shared<DispatchQueue>(label != nullptr ? label : "", true);
}

dispatch_queue_t dispatch_get_global_queue(long, unsigned long) {
  static const dispatch_queue_t global = std::make_shared<DispatchQueue>("com.apple.root.default-qos", false);
  return global;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (!queue->serial) {
    std::thread(std::move(block)).detach();
    return;
  }
  std::lock_guard lock(queue->state->mutex);
  queue->state->blocks.push_back(std::move(block));
  if (!queue->worker.joinable()) {
    queue->worker = std::thread([state = queue->state] { state->run(); });
  }
  queue->state->wake.notify_one();
}

std::string dispatch_queue_get_label(const dispatch_queue_t& queue) { return queue->label; }

std::size_t dispatchQueuePendingBlocks(const dispatch_queue_t& queue) {
  std::lock_guard lock(queue->state->mutex);
  return queue->state->blocks.size();
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0) return nullptr;
  return std::make_shared<DispatchSemaphore>(value);
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout) {
  if (timeout == DISPATCH_TIME_FOREVER) {
    semaphore->count.acquire();
    return 0;
  }
  return semaphore->count.try_acquire_for(std::chrono::nanoseconds(timeout)) ? 0 : 1;
}

long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore) {
  semaphore->count.release();
  return 0;
}
