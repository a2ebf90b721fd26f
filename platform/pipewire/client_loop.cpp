/*
 * Runs a PipeWire connection on its own thread and signals the owner through an eventfd. start()
 * makes loop, context and connection in that order; stop() takes them down in reverse, also after
 * a start that failed halfway. notify() adds to the eventfd's count, and the owner clears it with
 * takeEvents().
 */
#include "platform/pipewire/client_loop.h"

#include "platform/pipewire/library.h"

#include <pipewire/pipewire.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace pipewire {

ClientLoop::~ClientLoop() {
  // Does nothing after an earlier stop(). The descriptor closes last, when the loop thread can no
  // longer notify.
  stop([] {});
  if (eventFd_ >= 0) ::close(eventFd_);
}

bool ClientLoop::start(const char* thread, const char* configName, const std::function<bool()>& setUp) {
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (eventFd_ < 0) return false;
  threadLoop_ = lib_.threadLoopNew(thread, nullptr);
  if (threadLoop_ == nullptr) return false;
  pw_loop* loop = lib_.threadLoopGetLoop(threadLoop_);
  if (configName != nullptr) {
    context_ = lib_.contextNew(loop, lib_.propertiesNew(PW_KEY_CONFIG_NAME, configName, nullptr), 0);
  }
  // Also the way on when the named configuration gave no context.
  if (context_ == nullptr) context_ = lib_.contextNew(loop, nullptr, 0);
  if (context_ == nullptr) return false;
  // A context sets the log level from its configuration again.
  if (std::getenv("PIPEWIRE_DEBUG") == nullptr) lib_.logSetLevel(SPA_LOG_LEVEL_NONE);
  if (lib_.threadLoopStart(threadLoop_) < 0) return false;

  lib_.threadLoopLock(threadLoop_);
  core_ = lib_.contextConnect(context_, nullptr, 0);
  // Listeners go on before the loop may dispatch the connection's first events.
  const bool set = core_ != nullptr && setUp();
  lib_.threadLoopUnlock(threadLoop_);
  return set;
}

void ClientLoop::stop(const std::function<void()>& release) {
  if (threadLoop_ == nullptr) return;
  lib_.threadLoopLock(threadLoop_);
  release();
  if (core_ != nullptr) lib_.coreDisconnect(core_);
  core_ = nullptr;
  lib_.threadLoopUnlock(threadLoop_);
  // Called without the lock, which the thread needs to finish. The context goes only after the
  // thread that used it has ended.
  lib_.threadLoopStop(threadLoop_);
  if (context_ != nullptr) lib_.contextDestroy(context_);
  context_ = nullptr;
  lib_.threadLoopDestroy(threadLoop_);
  threadLoop_ = nullptr;
}

pw_loop* ClientLoop::loop() const { return lib_.threadLoopGetLoop(threadLoop_); }

void ClientLoop::notify() {
  const std::uint64_t one = 1;
  // Full only after 2^64 - 1 events unanswered; a failed write loses nothing
  // that the owner would not read anyway.
  [[maybe_unused]] const ssize_t written = ::write(eventFd_, &one, sizeof one);
}

void ClientLoop::takeEvents() {
  // One read resets the count, so several notifications cost one wake-up.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(eventFd_, &count, sizeof count);
}

}  // namespace pipewire
