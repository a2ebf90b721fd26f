// Preloaded into a program under test: every condition-variable wait, once
// woken, lets go of its mutex for LATE_WAKEUP_MS milliseconds (default 50)
// before it returns. A correct user of a condition variable cannot tell this
// from a scheduler that runs the waiter late and another thread first; code
// that counts on the waiter running at once shows its fault here.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using TimedWait = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using ClockWait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);

// Resolved before main, so that no wait runs into a lazy look-up (which
// might itself wait).
Wait nextWait = nullptr;
TimedWait nextTimedWait = nullptr;
ClockWait nextClockWait = nullptr;
timespec lateness{0, 50'000'000};

// glibc keeps an old pthread_cond_* beside the current one: plain dlsym may
// give the old, which takes another layout of pthread_cond_t.
void* next(const char* name, const char* const* versions) {
  for (; *versions != nullptr; ++versions) {
    if (void* f = dlvsym(RTLD_NEXT, name, *versions)) return f;
  }
  return dlsym(RTLD_NEXT, name);
}

__attribute__((constructor)) void resolve() {
  static const char* const condVersions[] = {"GLIBC_2.3.2", nullptr};
  static const char* const clockVersions[] = {"GLIBC_2.34", "GLIBC_2.30", nullptr};
  nextWait = reinterpret_cast<Wait>(next("pthread_cond_wait", condVersions));
  nextTimedWait = reinterpret_cast<TimedWait>(next("pthread_cond_timedwait", condVersions));
  nextClockWait = reinterpret_cast<ClockWait>(next("pthread_cond_clockwait", clockVersions));
  if (const char* ms = std::getenv("LATE_WAKEUP_MS"); ms != nullptr && *ms != '\0') {
    const long value = std::strtol(ms, nullptr, 10);
    lateness = timespec{value / 1000, (value % 1000) * 1'000'000};
  }
}

int wokenLate(pthread_mutex_t* mutex, int result) {
  const int saved = errno;
  pthread_mutex_unlock(mutex);
  timespec left = lateness;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  pthread_mutex_lock(mutex);
  errno = saved;
  return result;
}

}  // namespace

extern "C" {

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  return wokenLate(mutex, nextWait(cond, mutex));
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* abstime) {
  return wokenLate(mutex, nextTimedWait(cond, mutex, abstime));
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock, const timespec* abstime) {
  if (nextClockWait == nullptr) return EINVAL;
  return wokenLate(mutex, nextClockWait(cond, mutex, clock, abstime));
}

}  // extern "C"
