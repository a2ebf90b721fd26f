// Dispatch queues and semaphores. A serial queue runs its blocks one at a
// time, in submission order, never on the submitter's stack: on a worker
// thread of its own, or, for blocks submitted inside a DispatchDrainScope, on
// the submitting thread once the scope closes. The global queue runs each
// block on a thread of its own, for blocks that run for the life of the process.
#pragma once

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
void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
std::string dispatch_queue_get_label(const dispatch_queue_t& queue);

dispatch_semaphore_t dispatch_semaphore_create(long value);
// Waits without limit for DISPATCH_TIME_FOREVER, else for that many ns;
// 0 when the semaphore was taken, non-zero on timeout.
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);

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
  std::vector<dispatch_queue_t> fed_;
  friend void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
};
