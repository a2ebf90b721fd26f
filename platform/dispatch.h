// Dispatch queues and semaphores. A serial queue runs its blocks one at a
// time, in submission order, never on the submitter's stack: blocks reach it
// only from inside a DispatchDrainScope and run on the submitting thread once
// the scope closes. The global queue runs each block on a thread of its own,
// for blocks that run for the life of the process.
//
// Kept and without effect: the queue's attributes (every created queue is
// serial), the global queue's identifier and flags. The label is only handed
// back by dispatch_queue_get_label.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct DispatchQueue;
struct DispatchSemaphore;
struct DispatchQueueAttributes;

using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
using dispatch_semaphore_t = std::shared_ptr<DispatchSemaphore>;
using dispatch_queue_attr_t = const DispatchQueueAttributes*;
using dispatch_block_t = std::function<void()>;
using dispatch_time_t = std::uint64_t;

constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = nullptr;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~dispatch_time_t{0};
constexpr long QOS_CLASS_DEFAULT = 0x15;

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attributes);
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
// A block for a serial queue outside a DispatchDrainScope has no thread to
// run on: the process aborts rather than lose it or run it on this stack.
void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
std::string dispatch_queue_get_label(const dispatch_queue_t& queue);

dispatch_semaphore_t dispatch_semaphore_create(long value);
// Waits without limit and returns 0 once the semaphore is taken. Only
// DISPATCH_TIME_FOREVER is offered: any other timeout aborts the process.
// Nothing here signals a semaphore: a wait on one that holds nothing never
// returns, and its thread serves the asynchronous tasks (task.h) meanwhile.
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);

// Makes the opening thread the worker of the serial queues it feeds while the
// scope is open: their blocks run on it when the scope closes, after the code
// that submitted them has returned, and all of them have run when the
// destructor returns. A producer that reads audio thus hands it to its output
// with no thread switch. Scopes do not nest.
class DispatchDrainScope {
 public:
  DispatchDrainScope();
  ~DispatchDrainScope();
  DispatchDrainScope(const DispatchDrainScope&) = delete;
  DispatchDrainScope& operator=(const DispatchDrainScope&) = delete;

 private:
  void feed(const dispatch_queue_t& queue);

  // A capture feeds one queue: a scope costs no allocation until a fifth.
  std::array<dispatch_queue_t, 4> fed_;
  std::size_t fedCount_ = 0;
  std::vector<dispatch_queue_t> moreFed_;
  friend void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
};
