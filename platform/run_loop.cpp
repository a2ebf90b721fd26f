#include "platform/run_loop.h"

#include <condition_variable>
#include <deque>
#include <mutex>

struct RunLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> blocks;
  bool stopped = false;
};

CFRunLoopRef CFRunLoopGetMain() {
  static RunLoop* const main = new RunLoop;  // lives as long as the process
  return main;
}

void CFRunLoopRun() {
  RunLoop& loop = *CFRunLoopGetMain();
  std::unique_lock lock(loop.mutex);
  loop.stopped = false;
  for (;;) {
    loop.wake.wait(lock, [&] { return loop.stopped || !loop.blocks.empty(); });
    if (loop.stopped) return;
    std::function<void()> block = std::move(loop.blocks.front());
    loop.blocks.pop_front();
    lock.unlock();
    block();
    block = nullptr;
    lock.lock();
  }
}

void CFRunLoopStop(CFRunLoopRef runLoop) {
  {
    std::lock_guard lock(runLoop->mutex);
    runLoop->stopped = true;
  }
  runLoop->wake.notify_all();
}

void CFRunLoopPerformBlock(CFRunLoopRef runLoop, std::function<void()> block) {
  {
    std::lock_guard lock(runLoop->mutex);
    runLoop->blocks.push_back(std::move(block));
  }
  runLoop->wake.notify_all();
}
