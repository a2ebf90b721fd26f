#include "platform/dispatch.h"

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <thread>

#include "platform/block_queue.h"
#include "platform/file_handle.h"

namespace {

// Shared by the queue and its worker, so a queue whose last reference goes
// from one of its own blocks does not pull the state from under the worker.
struct SerialState {
  BlockQueue blocks;
  // Held while a block is taken and run: the worker and a draining thread
  // never run two blocks at once or out of order.
  std::mutex running;

  void runWorker() {
    // Started by whichever thread submits first: perhaps the audio server's
    // loop, whose mask blocks every signal.
    letSigpipeThrough();
    while (blocks.wait()) {
      std::lock_guard lock(running);
      if (std::optional<BlockQueue::Block> block = blocks.take()) (*block)();
    }
  }

  void drain() {
    std::lock_guard lock(running);
    while (std::optional<BlockQueue::Block> block = blocks.take()) (*block)();
  }
};

thread_local DispatchDrainScope* openScope = nullptr;

}  // namespace

struct DispatchQueue {
  DispatchQueue(std::string queueLabel, bool isSerial) : label(std::move(queueLabel)), serial(isSerial) {}

  ~DispatchQueue() {
    if (!worker.joinable()) return;
    state->blocks.close();
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }

  const std::string label;
  const bool serial;
  const std::shared_ptr<SerialState> state = std::make_shared<SerialState>();
  std::once_flag workerStarted;
  std::thread worker;
};

struct DispatchSemaphore {
  explicit DispatchSemaphore(long value) : count(static_cast<std::ptrdiff_t>(value)) {}
  std::counting_semaphore<> count;
};

DispatchDrainScope::DispatchDrainScope() {
  // The audio server's loop thread blocks every signal: a write of its into
  // a closed pipe, the PCM or a line on stderr, must end the program as
  // anywhere else.
  static thread_local bool signalsSet = false;
  if (!signalsSet) {
    letSigpipeThrough();
    signalsSet = true;
  }
  openScope = this;
}

DispatchDrainScope::~DispatchDrainScope() {
  openScope = nullptr;
  for (const dispatch_queue_t& queue : fed_) queue->state->drain();
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t) {
  return std::make_shared<DispatchQueue>(label != nullptr ? label : "", true);
}

dispatch_queue_t dispatch_get_global_queue(long, unsigned long) {
  static const dispatch_queue_t global = std::make_shared<DispatchQueue>("platform.global.default", false);
  return global;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (!queue->serial) {
    std::thread(std::move(block)).detach();
    return;
  }
  if (openScope != nullptr) {
    queue->state->blocks.push(std::move(block), false);
    std::vector<dispatch_queue_t>& fed = openScope->fed_;
    if (std::find(fed.begin(), fed.end(), queue) == fed.end()) fed.push_back(queue);
    return;
  }
  // No caller of ours submits outside a scope today. The worker keeps the
  // queue's promise for one that does: its blocks run, in order, instead of
  // being lost or run on its stack.
  std::call_once(queue->workerStarted, [&queue] {
    queue->worker = std::thread([state = queue->state] { state->runWorker(); });
  });
  queue->state->blocks.push(std::move(block));
}

std::string dispatch_queue_get_label(const dispatch_queue_t& queue) { return queue->label; }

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
