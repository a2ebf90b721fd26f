// Blocks waiting to run in the order they came, for the serial queues and the
// main run loop alike.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

class BlockQueue {
 public:
  using Block = std::function<void()>;

  // Appends; wakes a thread waiting in next() when asked to.
  void push(Block block, bool wake = true);
  // Waits until a block is there: false once the queue is closed, even when
  // blocks are still waiting.
  bool wait();
  // wait() and take() for a queue with one consumer.
  std::optional<Block> next();
  // The oldest block, without waiting; none when there is none.
  std::optional<Block> take();
  void close();
  void reopen();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Block> blocks_;
  bool closed_ = false;
};
