// Waits on condition variables three ways and writes, on stderr, how long
// each wait took in milliseconds: "wait N", "timedwait N", "clockwait N".
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
bool ready = false;

long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A wait that another thread ends at once, and whose predicate it sees true.
void notified() {
  ready = false;
  const Clock::time_point start = Clock::now();
  std::thread notifier([] {
    // The waiter is asleep by then, so that the wait is a real one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pthread_mutex_lock(&mutex);
    ready = true;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
  });
  pthread_mutex_lock(&mutex);
  while (!ready) pthread_cond_wait(&cond, &mutex);
  pthread_mutex_unlock(&mutex);
  notifier.join();
  std::fprintf(stderr, "wait %ld\n", msSince(start));
}

timespec inTenMs(clockid_t clock) {
  timespec at{};
  clock_gettime(clock, &at);
  at.tv_nsec += 10'000'000;
  if (at.tv_nsec >= 1'000'000'000) at.tv_sec += 1, at.tv_nsec -= 1'000'000'000;
  return at;
}

}  // namespace

int main() {
  notified();
  const timespec realAt = inTenMs(CLOCK_REALTIME);
  Clock::time_point start = Clock::now();
  pthread_mutex_lock(&mutex);
  pthread_cond_timedwait(&cond, &mutex, &realAt);
  pthread_mutex_unlock(&mutex);
  std::fprintf(stderr, "timedwait %ld\n", msSince(start));
  const timespec monotonicAt = inTenMs(CLOCK_MONOTONIC);
  start = Clock::now();
  pthread_mutex_lock(&mutex);
  pthread_cond_clockwait(&cond, &mutex, CLOCK_MONOTONIC, &monotonicAt);
  pthread_mutex_unlock(&mutex);
  std::fprintf(stderr, "clockwait %ld\n", msSince(start));
  return 0;
}
