// Blocks waiting to run in the order they came, for the serial queues and the
// main run loop alike. The storage is kept once it has been needed: a queue
// that is fed and emptied at a steady pace allocates nothing for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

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
  // Waiting blocks are blocks_[head_..]; the ones before have run.
  std::vector<Block> blocks_;
  std::size_t head_ = 0;
};
