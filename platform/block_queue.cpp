#include "platform/block_queue.h"

void BlockQueue::push(Block block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  wake_.notify_one();
}

BlockQueue::Block BlockQueue::next() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !blocks_.empty(); });
  return popFront();
}

std::optional<BlockQueue::Block> BlockQueue::take() {
  std::lock_guard lock(mutex_);
  if (blocks_.empty()) return std::nullopt;
  return popFront();
}

BlockQueue::Block BlockQueue::popFront() {
  Block block = std::move(blocks_.front());
  blocks_.pop_front();
  return block;
}
