/*
 * Keeps one process-wide backend pointer and resolves it on each call, using the linked-in default
 * while it is null.
 */
#include "platform/backend.h"

#include <atomic>

namespace {
// Not owned: nothing here deletes the backend, so it must outlive the calls made through it.
std::atomic<PlatformBackend*> installed{nullptr};
}

PlatformBackend& platformBackend() {
  PlatformBackend* backend = installed.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : defaultPlatformBackend();
}

void installPlatformBackend(PlatformBackend* backend) { installed.store(backend, std::memory_order_release); }
