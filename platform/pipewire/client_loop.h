// The process's one connection to PipeWire, on a loop thread of its own,
// shared by everything that speaks to it (the streams, the defaults, the
// registry). What each user makes on it (listeners, proxies, streams) is made
// and released with the loop's lock held, through locked(); each user learns
// of its events on its own loop through a Notifier.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_loop;
struct spa_hook;

namespace pipewire {

struct Library;

class ClientLoop {
 public:
  // The connection, made on first use, and made again once the one before
  // broke (the server went) for those who ask after that; nullptr where it
  // cannot be made. It ends when its last user lets go, which must not be
  // on its own loop thread.
  static std::shared_ptr<ClientLoop> shared(const Library& lib);
  ~ClientLoop();
  ClientLoop(const ClientLoop&) = delete;
  ClientLoop& operator=(const ClientLoop&) = delete;

  // Runs work with the loop's lock held; its answer.
  bool locked(const std::function<bool()>& work);

  pw_core* core() const { return core_; }
  pw_loop* loop() const;

 private:
  struct CoreListener;
  explicit ClientLoop(const Library& lib);
  bool start();

  const Library& lib_;
  pw_thread_loop* threadLoop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  std::unique_ptr<CoreListener> listener_;
  std::atomic<bool> broken_{false};
};

// An event file descriptor: readable while events wait. The loop thread
// calls notify(); the owner watches fd() on its own loop and clears it with
// take() there.
class Notifier {
 public:
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void notify();
  void take();

 private:
  int fd_ = -1;
};

}  // namespace pipewire
