/*
 * CFRunLoopPerformBlock pushes blocks into the queue of one process-wide RunLoop, and CFRunLoopRun
 * takes them off and calls them in turn.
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
  for (;;) loop.blocks.next()();
}

void CFRunLoopPerformBlock(CFRunLoopRef runLoop, std::function<void()> block) {
  runLoop->blocks.push(std::move(block));
}
