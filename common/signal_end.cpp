#include "common/signal_end.h"

#include <unistd.h>

#include <atomic>

namespace common {

namespace {

// Read in a signal handler: it must not take a lock.
std::atomic<int> endingStatus{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void endingWith(int status) { endingStatus.store(status); }

void endOnHandledSignal() { _exit(endingStatus.load()); }

}  // namespace common
