#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/run_loop.h"
#include "platform/task.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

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
  EXPECT_EQ(dispatch_queue_get_label(queue), "test.drain");
}

// Two threads that feed and drain the same queue: its blocks still run one at
// a time, in the order they were submitted, whichever thread runs them.
TEST(SerialQueue, TwoDrainingThreadsNeverRunTwoBlocksAtOnceNorOutOfOrder) {
  const dispatch_queue_t queue = dispatch_queue_create("test.shared", DISPATCH_QUEUE_SERIAL);
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  std::vector<int> ran;
  std::mutex submitting;
  int submitted = 0;
  auto feed = [&] {
    for (int round = 0; round < 20; ++round) {
      DispatchDrainScope scope;
      for (int i = 0; i < 3; ++i) {
        std::lock_guard lock(submitting);
        dispatch_async(queue, [&, n = submitted++] {
          if (running.fetch_add(1) != 0) overlap = true;
          std::this_thread::sleep_for(1ms);
          ran.push_back(n);
          running.fetch_sub(1);
        });
      }
    }
  };
  std::thread other(feed);
  feed();
  other.join();
  ASSERT_EQ(ran.size(), std::size_t(submitted));
  for (int i = 0; i < submitted; ++i) EXPECT_EQ(ran[std::size_t(i)], i);
  EXPECT_FALSE(overlap);
}

TEST(SerialQueueDeathTest, ABlockFedOutsideADrainScopeAbortsInsteadOfBeingLost) {
  const dispatch_queue_t queue = dispatch_queue_create("test.unscoped", DISPATCH_QUEUE_SERIAL);
  EXPECT_EXIT(dispatch_async(queue, [] { _exit(3); }), KilledBySignal(SIGABRT), "");
}

TEST(Semaphore, AnUnboundedWaitTakesWhatTheSemaphoreHolds) {
  const dispatch_semaphore_t one = dispatch_semaphore_create(1);
  EXPECT_EQ(dispatch_semaphore_wait(one, DISPATCH_TIME_FOREVER), 0);
}

// A task that wakes from a sleep and ends the process with its status.
Task endsTheProcessAfterASleep(int status) {
  const std::optional<NSError> error = co_await taskSleep(1'000'000);
  std::_Exit(error ? 1 : status);
}

// The wait never ends, so the thread that would only sleep in it runs the
// tasks: the task here wakes and ends the process; without a thread that
// serves it, the wait would hang the test.
TEST(SemaphoreDeathTest, AWaitThatNothingEndsServesTheTasks) {
  EXPECT_EXIT(
      {
        const dispatch_semaphore_t none = dispatch_semaphore_create(0);
        startDetachedTask(endsTheProcessAfterASleep(7));
        dispatch_semaphore_wait(none, DISPATCH_TIME_FOREVER);
      },
      ExitedWithCode(7), "");
}

TEST(SemaphoreDeathTest, ATimedWaitAborts) {
  const dispatch_semaphore_t one = dispatch_semaphore_create(1);
  EXPECT_EXIT(dispatch_semaphore_wait(one, 1'000'000), KilledBySignal(SIGABRT), "");
}

// The loop never returns, so it runs in a child that the last block ends.
TEST(RunLoopDeathTest, RunsPostedBlocksInOrder) {
  EXPECT_EXIT(
      {
        std::vector<int> ran;
        std::thread poster([&] {
          for (int n = 0; n < 50; ++n) CFRunLoopPerformBlock(CFRunLoopGetMain(), [&ran, n] { ran.push_back(n); });
          CFRunLoopPerformBlock(CFRunLoopGetMain(), [&ran] {
            bool inOrder = ran.size() == 50;
            for (std::size_t n = 0; inOrder && n < ran.size(); ++n) inOrder = ran[n] == int(n);
            _exit(inOrder ? 0 : 3);
          });
        });
        poster.detach();
        CFRunLoopRun();
      },
      ExitedWithCode(0), "");
}

}  // namespace
