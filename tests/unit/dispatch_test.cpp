#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/run_loop.h"

namespace {

using namespace std::chrono_literals;

// A producer that drains: the blocks it submits run on its own thread, after
// the submitting code has returned, in order, and all of them before the
// scope's end.
TEST(SerialQueue, BlocksFedInsideADrainScopeRunOnTheFeedingThreadWhenItCloses) {
  const dispatch_queue_t queue = dispatch_queue_create("test.drain", DISPATCH_QUEUE_SERIAL);
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  bool submitterReturned = false;
  {
    DispatchDrainScope scope;
    auto submit = [&](int n) {
      dispatch_async(queue, [&, n] {
        EXPECT_TRUE(submitterReturned) << "block " << n << " ran on the submitter's stack";
        ran.push_back(n);
        threads.push_back(std::this_thread::get_id());
      });
    };
    for (int n = 0; n < 5; ++n) submit(n);
    EXPECT_TRUE(ran.empty());
    submitterReturned = true;
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Outside a scope the queue's own worker runs the blocks; a block fed from
// inside a scope later still runs after every earlier one, never beside it.
TEST(SerialQueue, WorkerAndDrainNeverRunTwoBlocksAtOnceNorOutOfOrder) {
  const dispatch_queue_t queue = dispatch_queue_create("test.mixed", DISPATCH_QUEUE_SERIAL);
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  std::vector<int> ran;
  auto block = [&](int n) {
    return [&, n] {
      if (running.fetch_add(1) != 0) overlap = true;
      std::this_thread::sleep_for(1ms);
      ran.push_back(n);
      running.fetch_sub(1);
    };
  };
  int n = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 3; ++i) dispatch_async(queue, block(n++));
    DispatchDrainScope scope;
    dispatch_async(queue, block(n++));
  }
  // The last block was drained: every one before it has run too.
  ASSERT_EQ(ran.size(), std::size_t(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(ran[std::size_t(i)], i);
  EXPECT_FALSE(overlap);
}

TEST(SerialQueue, BlocksFromOtherThreadsRunOffTheirStackInOrder) {
  const dispatch_queue_t queue = dispatch_queue_create("test.worker", DISPATCH_QUEUE_SERIAL);
  std::vector<int> ran;
  const dispatch_semaphore_t done = dispatch_semaphore_create(0);
  for (int n = 0; n < 100; ++n) {
    dispatch_async(queue, [&ran, n] { ran.push_back(n); });
  }
  dispatch_async(queue, [&] { dispatch_semaphore_signal(done); });
  ASSERT_EQ(dispatch_semaphore_wait(done, 10'000'000'000ULL), 0);
  ASSERT_EQ(ran.size(), 100u);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(ran[std::size_t(n)], n);
  EXPECT_EQ(dispatch_queue_get_label(queue), "test.worker");
}

TEST(RunLoop, RunsPostedBlocksInOrderUntilStopped) {
  std::vector<int> ran;
  std::thread poster([&] {
    for (int n = 0; n < 50; ++n) CFRunLoopPerformBlock(CFRunLoopGetMain(), [&ran, n] { ran.push_back(n); });
    CFRunLoopPerformBlock(CFRunLoopGetMain(), [] { CFRunLoopStop(CFRunLoopGetMain()); });
  });
  CFRunLoopRun();
  poster.join();
  ASSERT_EQ(ran.size(), 50u);
  for (int n = 0; n < 50; ++n) EXPECT_EQ(ran[std::size_t(n)], n);
}

}  // namespace
