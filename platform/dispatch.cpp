#include "platform/dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/block_queue.h"
#include "platform/counting_semaphore.h"
#include "platform/file_handle.h"
#include "platform/task.h"

namespace {

thread_local DispatchDrainScope* openScope = nullptr;

}  // namespace

struct DispatchQueue {
  DispatchQueue(std::string queueLabel, bool isSerial) : label(std::move(queueLabel)), serial(isSerial) {}

  // Held while blocks are taken and run: two threads that drain the same
  // queue never run two blocks at once or out of order.
  void drain() {
    std::lock_guard lock(running);
    while (std::optional<BlockQueue::Block> block = blocks.take()) (*block)();
  }

  const std::string label;
  const bool serial;
  BlockQueue blocks;
  std::mutex running;
};

struct DispatchSemaphore {
  explicit DispatchSemaphore(long value) : count(static_cast<std::ptrdiff_t>(value)) {}
  CountingSemaphore count;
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
  for (std::size_t i = 0; i < fedCount_; ++i) fed_[i]->drain();
  for (const dispatch_queue_t& queue : moreFed_) queue->drain();
}

void DispatchDrainScope::feed(const dispatch_queue_t& queue) {
  const auto fedEnd = fed_.begin() + static_cast<std::ptrdiff_t>(fedCount_);
  if (std::find(fed_.begin(), fedEnd, queue) != fedEnd) return;
  if (std::find(moreFed_.begin(), moreFed_.end(), queue) != moreFed_.end()) return;
  if (fedCount_ < fed_.size()) {
    fed_[fedCount_++] = queue;
  } else {
    moreFed_.push_back(queue);
  }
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
  if (openScope == nullptr) std::abort();
  queue->blocks.push(std::move(block));
  openScope->feed(queue);
}

std::string dispatch_queue_get_label(const dispatch_queue_t& queue) { return queue->label; }

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0) return nullptr;
  return std::make_shared<DispatchSemaphore>(value);
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout) {
  if (timeout != DISPATCH_TIME_FOREVER) std::abort();
  if (semaphore->count.try_acquire()) return 0;
  // Nothing signals a semaphore here, so this wait never ends: the thread,
  // which would only sleep, serves the tasks instead (task.h), and a task
  // that sleeps or awaits holds no thread of its own.
  serveTasks();
}
