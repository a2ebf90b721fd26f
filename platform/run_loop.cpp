/*
 * Hands blocks from posting threads to the one inside CFRunLoopRun through a single queue, which
 * CFRunLoopStop closes.
 */
#include "platform/run_loop.h"

#include "platform/block_queue.h"

struct RunLoop {
  BlockQueue blocks;
};

CFRunLoopRef CFRunLoopGetMain() {
  static RunLoop* const main = new RunLoop;  // lives as long as the process
  return main;
}

void CFRunLoopRun() {
  RunLoop& loop = *CFRunLoopGetMain();
  // Undoes the close of an earlier CFRunLoopStop, so that the loop can run again.
  loop.blocks.reopen();
  while (std::optional<BlockQueue::Block> block = loop.blocks.next()) (*block)();
}

void CFRunLoopStop(CFRunLoopRef runLoop) { runLoop->blocks.close(); }

void CFRunLoopPerformBlock(CFRunLoopRef runLoop, std::function<void()> block) {
  runLoop->blocks.push(std::move(block));
}
