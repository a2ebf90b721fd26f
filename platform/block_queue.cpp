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
  wake_.wait(lock, [this] { return head_ < blocks_.size(); });
  return popFront();
}

std::optional<BlockQueue::Block> BlockQueue::take() {
  std::lock_guard lock(mutex_);
  if (head_ == blocks_.size()) return std::nullopt;
  return popFront();
}

BlockQueue::Block BlockQueue::popFront() {
  Block block = std::move(blocks_[head_++]);
  if (head_ == blocks_.size()) {
    blocks_.clear();
    head_ = 0;
  } else if (head_ >= 64 && head_ * 2 >= blocks_.size()) {
    // A queue that never quite empties still gives back what has run.
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return block;
}
