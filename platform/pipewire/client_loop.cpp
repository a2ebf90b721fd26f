#include "platform/pipewire/client_loop.h"

#include "platform/pipewire/library.h"

#include <pipewire/pipewire.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace pipewire {

struct ClientLoop::CoreListener {
  spa_hook hook{};
  pw_core_events events{};
};

std::shared_ptr<ClientLoop> ClientLoop::shared(const Library& lib) {
  static std::mutex mutex;
  static std::weak_ptr<ClientLoop> current;
  const std::lock_guard lock(mutex);
  if (std::shared_ptr<ClientLoop> loop = current.lock(); loop && !loop->broken_.load(std::memory_order_acquire)) {
    return loop;
  }
  std::shared_ptr<ClientLoop> loop(new ClientLoop(lib));
  if (!loop->start()) return nullptr;
  current = loop;
  return loop;
}

ClientLoop::ClientLoop(const Library& lib) : lib_(lib), listener_(std::make_unique<CoreListener>()) {}

ClientLoop::~ClientLoop() {
  if (threadLoop_ == nullptr) return;
  lib_.pw_thread_loop_lock(threadLoop_);
  if (core_ != nullptr) {
    spa_hook_remove(&listener_->hook);
    lib_.pw_core_disconnect(core_);
  }
  core_ = nullptr;
  lib_.pw_thread_loop_unlock(threadLoop_);
  lib_.pw_thread_loop_stop(threadLoop_);
  if (context_ != nullptr) lib_.pw_context_destroy(context_);
  lib_.pw_thread_loop_destroy(threadLoop_);
}

bool ClientLoop::start() {
  threadLoop_ = lib_.pw_thread_loop_new("pipewire-loop", nullptr);
  if (threadLoop_ == nullptr) return false;
  pw_loop* loop = lib_.pw_thread_loop_get_loop(threadLoop_);
  // The streams' data thread at a real-time priority where the system
  // grants one, as PipeWire's own tools run it: a thread that the scheduler
  // holds back loses audio. 0.3's configuration for it; 1.x's default
  // configuration has it, and no such file.
  context_ = lib_.pw_context_new(loop, lib_.pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (context_ == nullptr) context_ = lib_.pw_context_new(loop, nullptr, 0);
  if (context_ == nullptr) return false;
  // A context sets the log level from its configuration again.
  if (std::getenv("PIPEWIRE_DEBUG") == nullptr) lib_.pw_log_set_level(SPA_LOG_LEVEL_NONE);
  if (lib_.pw_thread_loop_start(threadLoop_) < 0) return false;
  return locked([this] {
    core_ = lib_.pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) return false;
    listener_->events.version = PW_VERSION_CORE_EVENTS;
    listener_->events.error = [](void* self, std::uint32_t id, int, int, const char*) {
      // The connection broke: its users learn of it by their own listeners,
      // and whoever asks from now on gets a new one.
      if (id == PW_ID_CORE) static_cast<ClientLoop*>(self)->broken_.store(true, std::memory_order_release);
    };
    pw_core_add_listener(core_, &listener_->hook, &listener_->events, this);
    return true;
  });
}

bool ClientLoop::locked(const std::function<bool()>& work) {
  lib_.pw_thread_loop_lock(threadLoop_);
  const bool done = work();
  lib_.pw_thread_loop_unlock(threadLoop_);
  return done;
}

pw_loop* ClientLoop::loop() const { return lib_.pw_thread_loop_get_loop(threadLoop_); }

Notifier::Notifier() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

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
  [[maybe_unused]] const ssize_t got = ::read(fd_, &count, sizeof count);
}

}  // namespace pipewire
