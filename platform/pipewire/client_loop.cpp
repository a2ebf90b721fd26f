/*
 * Brings up a PipeWire loop, a context on it and a connection to the server, then starts the
 * loop's thread. open() hands over a running, connected loop, or destroys the half-made one and
 * gives the errno. reconnect() replaces the core alone and keeps the thread and the context, so a
 * core pointer taken earlier is no longer valid after it. An eventfd wrapper beside it carries
 * wake-ups to an owner on another loop.
 */
#include "platform/pipewire/client_loop.h"

#include "platform/pipewire/library.h"

#include <pipewire/pipewire.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace pipewire {

const char* clientConfigName(const char* libraryVersion) {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  if (libraryVersion == nullptr || std::sscanf(libraryVersion, "%u.%u.%u", &major, &minor, &micro) != 3) {
    return nullptr;
  }
  // Three decimal digits for each part: 0.3.22 gives 3022 and 1.2.7 gives 1002007, both in range,
  // while 1.4.0 gives 1004000 and takes the default.
  const unsigned long at = (major * 1000UL + minor) * 1000UL + micro;
  return at >= 3022 && at < 1'003'081 ? "client-rt.conf" : nullptr;
}

Result<std::unique_ptr<ClientLoop>, int> ClientLoop::open(const Library& lib) {
  std::unique_ptr<ClientLoop> loop(new ClientLoop(lib));
  if (const Result<void, int> started = loop->start(); !started.ok()) {
    return Result<std::unique_ptr<ClientLoop>, int>::failure(started.error());
  }
  return Result<std::unique_ptr<ClientLoop>, int>::success(std::move(loop));
}

ClientLoop::ClientLoop(const Library& lib) : lib_(lib) {}

ClientLoop::~ClientLoop() {
  if (threadLoop_ == nullptr) return;
  // The thread may be running, so the core is dropped under the lock. The lock is released before
  // the stop, which joins a thread that needs it to finish its round. The context follows, and the
  // loop it was made on goes last.
  lib_.pw_thread_loop_lock(threadLoop_);
  disconnect();
  lib_.pw_thread_loop_unlock(threadLoop_);
  lib_.pw_thread_loop_stop(threadLoop_);
  if (context_ != nullptr) lib_.pw_context_destroy(context_);
  lib_.pw_thread_loop_destroy(threadLoop_);
}

Result<void, int> ClientLoop::start() {
  threadLoop_ = lib_.pw_thread_loop_new("pipewire-loop", nullptr);
  if (threadLoop_ == nullptr) return Result<void, int>::failure(errno != 0 ? errno : ENOMEM);
  pw_loop* loop = lib_.pw_thread_loop_get_loop(threadLoop_);
  const char* config = clientConfigName(lib_.pw_get_library_version());
  context_ = lib_.pw_context_new(
      loop, config != nullptr ? lib_.pw_properties_new(PW_KEY_CONFIG_NAME, config, nullptr) : nullptr, 0);
  // A release that should have the file and lacks it (a trimmed install).
  if (context_ == nullptr && config != nullptr) context_ = lib_.pw_context_new(loop, nullptr, 0);
  if (context_ == nullptr) return Result<void, int>::failure(errno != 0 ? errno : ENOMEM);
  // A context sets the log level from its configuration again.
  if (std::getenv("PIPEWIRE_DEBUG") == nullptr) lib_.pw_log_set_level(SPA_LOG_LEVEL_NONE);
  // Connected before its thread starts: where no PipeWire answers (every
  // start on PulseAudio) no thread is started and stopped for nothing.
  if (const Result<void, int> connected = connect(); !connected.ok()) return connected;
  // The library answers with a negative errno here; it is turned positive to match the other
  // failures.
  if (const int started = lib_.pw_thread_loop_start(threadLoop_); started < 0) {
    return Result<void, int>::failure(-started);
  }
  return Result<void, int>::success();
}

Result<void, int> ClientLoop::connect() {
  // Cleared so that an errno left by an earlier call is not given as the reason for this failure.
  errno = 0;
  core_ = lib_.pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) return Result<void, int>::failure(errno != 0 ? errno : ECONNREFUSED);
  return Result<void, int>::success();
}

void ClientLoop::disconnect() {
  // The core is null after a failed reconnect(), so the next attempt or the destructor finds
  // nothing to drop.
  if (core_ == nullptr) return;
  lib_.pw_core_disconnect(core_);
  core_ = nullptr;
}

Result<void, int> ClientLoop::reconnect() {
  disconnect();
  return connect();
}

bool ClientLoop::locked(const std::function<bool()>& work) {
  lock();
  const bool done = work();
  unlock();
  return done;
}

void ClientLoop::lock() { lib_.pw_thread_loop_lock(threadLoop_); }
void ClientLoop::unlock() { lib_.pw_thread_loop_unlock(threadLoop_); }
// The lock is released during the sleep and held again on return. Waking does not prove that the
// awaited change came, so a caller tests its condition again.
bool ClientLoop::wait(int seconds) { return lib_.pw_thread_loop_timed_wait(threadLoop_, seconds) == 0; }
// With false the loop thread goes on at once instead of waiting for the woken thread to accept.
void ClientLoop::signal() { lib_.pw_thread_loop_signal(threadLoop_, false); }

pw_loop* ClientLoop::loop() const { return lib_.pw_thread_loop_get_loop(threadLoop_); }

// fd_ is declared before error_, so eventfd() has already run when errno is read.
Notifier::Notifier() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}

Notifier::~Notifier() {
  if (fd_ >= 0) ::close(fd_);
}

void Notifier::notify() {
  const std::uint64_t one = 1;
  // Full only after 2^64 - 1 events unanswered; a failed write loses nothing
  // that the owner would not read anyway.
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void Notifier::take() {
  std::uint64_t count = 0;
  // One read takes the whole count and sets it to zero, so three notify() calls can be cleared by
  // a single take(). With none pending the non-blocking read returns at once.
  [[maybe_unused]] const ssize_t got = ::read(fd_, &count, sizeof count);
}

}  // namespace pipewire
