// Blocks waiting to run in the order they came, for the serial queues and the
// main run loop alike.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

class BlockQueue {
 public:
  using Block = std::function<void()>;

  void push(Block block);
  // The oldest block, once there is one: for a queue with one consumer.
  Block next();
  // The oldest block, without waiting; none when there is none.
  std::optional<Block> take();

 private:
  // With mutex_ held and a block there.
  Block popFront();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Block> blocks_;
};
