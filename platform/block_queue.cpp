/*
 * A deque and a closed flag under one mutex, with a condition variable on which consumers sleep
 * until a block arrives or the queue closes.
 */
#include "platform/block_queue.h"

void BlockQueue::push(Block block, bool wake) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  if (wake) wake_.notify_one();
}

bool BlockQueue::wait() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return closed_ || !blocks_.empty(); });
  return !closed_;
}

std::optional<BlockQueue::Block> BlockQueue::next() {
  while (wait()) {
    // wait() and take() lock separately, so another consumer may have taken the block in between;
    // the loop then waits again.
    if (std::optional<Block> block = take()) return block;
  }
  return std::nullopt;
}

std::optional<BlockQueue::Block> BlockQueue::take() {
  std::lock_guard lock(mutex_);
  if (blocks_.empty()) return std::nullopt;
  Block block = std::move(blocks_.front());
  blocks_.pop_front();
  return block;
}

void BlockQueue::close() {
  {
    std::lock_guard lock(mutex_);
    // Queued blocks are kept: take() still returns them after closing, while wait() reports false.
    closed_ = true;
  }
  wake_.notify_all();
}

void BlockQueue::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}
