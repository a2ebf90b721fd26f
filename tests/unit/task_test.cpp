/*
 * Runs coroutine tasks on the test's own thread and checks when, where and with what value they go
 * on. A case hands a task to startDetachedTask, then calls serveTasksUntil, which resumes it here
 * until a flag or a count shows that it is done. Callbacks may fire on other threads, but the
 * tasks write their results on the serving thread, through pointers to the test's locals. Those
 * locals must therefore outlive the tasks that write to them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/task.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::StrEq;

using Start = std::function<void(std::function<void(std::string)>)>;

struct Seen {
  std::string outcome;
  std::thread::id resumedOn;
  bool finished = false;
};

// start is taken by value so that the coroutine frame keeps its own copy while the task is
// suspended. "dropped" is the outcome when the callback is let go without a call.
Task awaitOne(Start start, Seen* seen) {
  seen->outcome = co_await awaitCallback<std::string>(start, "dropped");
  seen->resumedOn = std::this_thread::get_id();
  seen->finished = true;
}

// Threads the callbacks of a case run on; joined before the case ends.
class Callers {
 public:
  // The delay gives the task time to suspend first, so the callback normally finds it already
  // waiting.
  void run(std::function<void()> work) {
    threads_.emplace_back([work = std::move(work)] {
      std::this_thread::sleep_for(20ms);
      work();
    });
  }
  // Destroying a std::thread that is still joinable would terminate the process.
  ~Callers() {
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::vector<std::thread> threads_;
};

struct CallbackCase {
  const char* name;
  std::function<void(Callers&, std::function<void(std::string)>)> start;
  const char* outcome;
};

TEST(AsyncTask, GoesOnWithWhatTheCallbackHandedOverOnTheServingThread) {
  using Deliver = std::function<void(std::string)>;
  // Where a lambda copies d, the parameter itself goes when start returns, which leaves the
  // thread's copy as the last. The mutable lambdas need that word to set their captured d to null.
  // In "called twice" the second value must not replace the first.
  const CallbackCase cases[] = {
      {"called at once", [](Callers&, Deliver d) { d("at once"); }, "at once"},
      {"called from another thread", [](Callers& c, Deliver d) { c.run([d] { d("later"); }); }, "later"},
      {"called twice", [](Callers& c, Deliver d) { c.run([d] { d("first"), d("second"); }); }, "first"},
      {"dropped at once", [](Callers&, Deliver) {}, "dropped"},
      {"dropped on another thread", [](Callers& c, Deliver d) { c.run([d = std::move(d)]() mutable { d = nullptr; }); },
       "dropped"},
      {"called, then dropped", [](Callers& c, Deliver d) { c.run([d]() mutable { d("kept"), d = nullptr; }); }, "kept"},
  };
  for (const CallbackCase& c : cases) {
    Seen seen;
    {
      // The inner block joins the threads before the checks, so no callback is still running when
      // seen goes away.
      Callers callers;
      startDetachedTask(awaitOne([&](Deliver d) { c.start(callers, std::move(d)); }, &seen));
      serveTasksUntil([&] { return seen.finished; });
    }
    EXPECT_EQ(seen.outcome, c.outcome) << c.name;
    EXPECT_EQ(seen.resumedOn, std::this_thread::get_id()) << c.name;
  }
}

// The mutex is not recursive: resumed inside deliver(), this would lock it a second time on the
// thread that already holds it.
Task awaitThenTake(Start start, std::mutex* loopLock, Seen* seen) {
  seen->outcome = co_await awaitCallback<std::string>(start, "dropped");
  std::lock_guard taken(*loopLock);
  seen->resumedOn = std::this_thread::get_id();
  seen->finished = true;
}

// The server's loop delivers with its lock held, and the task's next step
// may take that lock: going on inside the callback would hang or fail here.
TEST(AsyncTask, NeverGoesOnInsideACallbackThatHoldsALock) {
  std::mutex loopLock;
  std::thread::id loopThread;
  Seen seen;
  // Declared out here because the thread is started inside the callback but joined by the test.
  std::thread loop;
  startDetachedTask(awaitThenTake(
      [&](std::function<void(std::string)> deliver) {
        loop = std::thread([&, deliver] {
          std::lock_guard held(loopLock);
          loopThread = std::this_thread::get_id();
          deliver("ready");
          // The lock stays held for a while after the delivery, so a task resumed meanwhile on the
          // serving thread has to wait for it.
          std::this_thread::sleep_for(20ms);
        });
      },
      &loopLock, &seen));
  serveTasksUntil([&] { return seen.finished; });
  loop.join();
  EXPECT_EQ(seen.outcome, "ready");
  EXPECT_EQ(seen.resumedOn, std::this_thread::get_id());
}

Task sleepThenNote(std::chrono::milliseconds length, std::vector<int>* order) {
  // taskSleep takes nanoseconds: 20 ms become 20'000'000. The cast comes before the
  // multiplication, so the product is 64 bits wide; an hour is 3'600'000'000'000.
  const std::optional<NSError> error = co_await taskSleep(static_cast<std::uint64_t>(length.count()) * 1'000'000u);
  EXPECT_FALSE(error.has_value());
  order->push_back(static_cast<int>(length.count()));
}

TEST(AsyncTask, SleepsEndInTheOrderOfTheirEndsNotOfTheirStarts) {
  std::vector<int> order;
  const auto began = std::chrono::steady_clock::now();
  // An hour's sleep, as the capture's keep-alive, holds back none of the others.
  startDetachedTask(sleepThenNote(std::chrono::hours(1), &order));
  for (int ms : {60, 20, 0, 40, 20}) startDetachedTask(sleepThenNote(std::chrono::milliseconds(ms), &order));
  // Six tasks were started; waiting for five entries leaves out the hour's sleep.
  serveTasksUntil([&] { return order.size() == 5; });
  // Only a lower bound is checked, so a slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 60ms);
  EXPECT_THAT(order, ElementsAre(0, 20, 20, 40, 60));
}

// As a local of a coroutine it sets its flag when the body ends, and not while the task is merely
// suspended.
struct MarksItsEnd {
  explicit MarksItsEnd(bool* flag) : ended(flag) {}
  ~MarksItsEnd() { *ended = true; }
  bool* ended;
};

Task finishAfterASleep(bool* frameGone, bool* ran) {
  const MarksItsEnd mark(frameGone);
  const std::optional<NSError> error = co_await taskSleep(1'000'000);
  *ran = !error;
}

TEST(AsyncTask, ATaskThatEndsLetsGoOfItsFrame) {
  bool frameGone = false;
  bool ran = false;
  startDetachedTask(finishAfterASleep(&frameGone, &ran));
  // ran is set by the last statement of the body, and mark is destroyed right after it on this
  // same thread, before the condition is looked at again.
  serveTasksUntil([&] { return ran; });
  EXPECT_TRUE(frameGone);
}

TEST(AsyncTask, ATaskNeverStartedNeverRuns) {
  bool frameGone = false;
  // The Task is destroyed at the closing brace without having gone to startDetachedTask.
  bool ran = false;
  { const Task notStarted = finishAfterASleep(&frameGone, &ran); }
  EXPECT_FALSE(ran);
}

Task failAfter(Start start) {
  const std::string outcome = co_await awaitCallback<std::string>(start, "dropped");
  const std::string line = "failed: " + outcome + "\n";
  (void)!write(2, line.data(), line.size());
  // _exit skips exit handlers and static destructors. The line is out already, since write() does
  // not buffer it in the process.
  _exit(1);
}

TEST(AsyncTask, ATaskThatFailsEndsTheProcessWithItsLine) {
  // The statement runs in a child process. serveTasks() is given no condition to stop at, so the
  // exit status has to come from the task, and StrEq compares the child's whole stderr.
  EXPECT_EXIT(
      {
        startDetachedTask(failAfter([](std::function<void(std::string)> deliver) {
          std::thread([deliver] { deliver("no server"); }).detach();
        }));
        serveTasks();
      },
      ExitedWithCode(1), StrEq("failed: no server\n"));
}

}  // namespace
