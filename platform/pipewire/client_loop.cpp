#include "platform/pipewire/client_loop.h"

#include "platform/pipewire/library.h"

#include <pipewire/pipewire.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace pipewire {

ClientLoop::~ClientLoop() {
  stop([] {});
  if (eventFd_ >= 0) ::close(eventFd_);
}

bool ClientLoop::start(const char* thread, const char* configName, const std::function<bool()>& setUp) {
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (eventFd_ < 0) return false;
  threadLoop_ = lib_.pw_thread_loop_new(thread, nullptr);
  if (threadLoop_ == nullptr) return false;
  pw_loop* loop = lib_.pw_thread_loop_get_loop(threadLoop_);
  if (configName != nullptr) {
    context_ = lib_.pw_context_new(loop, lib_.pw_properties_new(PW_KEY_CONFIG_NAME, configName, nullptr), 0);
  }
  if (context_ == nullptr) context_ = lib_.pw_context_new(loop, nullptr, 0);
  if (context_ == nullptr) return false;
  // A context sets the log level from its configuration again.
  if (std::getenv("PIPEWIRE_DEBUG") == nullptr) lib_.pw_log_set_level(SPA_LOG_LEVEL_NONE);
  if (lib_.pw_thread_loop_start(threadLoop_) < 0) return false;

  lib_.pw_thread_loop_lock(threadLoop_);
  core_ = lib_.pw_context_connect(context_, nullptr, 0);
  // Listeners go on before the loop may dispatch the connection's first events.
  const bool set = core_ != nullptr && setUp();
  lib_.pw_thread_loop_unlock(threadLoop_);
  return set;
}

void ClientLoop::stop(const std::function<void()>& release) {
  if (threadLoop_ == nullptr) return;
  lib_.pw_thread_loop_lock(threadLoop_);
  release();
  if (core_ != nullptr) lib_.pw_core_disconnect(core_);
  core_ = nullptr;
  lib_.pw_thread_loop_unlock(threadLoop_);
  lib_.pw_thread_loop_stop(threadLoop_);
  if (context_ != nullptr) lib_.pw_context_destroy(context_);
  context_ = nullptr;
  lib_.pw_thread_loop_destroy(threadLoop_);
  threadLoop_ = nullptr;
}

pw_loop* ClientLoop::loop() const { return lib_.pw_thread_loop_get_loop(threadLoop_); }

void ClientLoop::notify() {
  const std::uint64_t one = 1;
  // Full only after 2^64 - 1 events unanswered; a failed write loses nothing
  // that the owner would not read anyway.
  [[maybe_unused]] const ssize_t written = ::write(eventFd_, &one, sizeof one);
}

void ClientLoop::takeEvents() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(eventFd_, &count, sizeof count);
}

}  // namespace pipewire
