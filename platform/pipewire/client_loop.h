// The process's one connection to PipeWire, on a loop thread of its own,
// shared by everything that speaks to it (the graph, the streams). What each
// user makes on it (listeners, proxies, streams) is made and released with
// the loop's lock held; the lock is recursive, so the loop's own callbacks
// may take it again. When the server goes, the connection is made again on
// the same loop.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "platform/error.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_loop;

namespace pipewire {

struct Library;

// The configuration a context asks for on the release that runs (its
// pw_get_library_version()), or nullptr for the library's default: the
// streams' data thread at a real-time priority where the system grants one,
// as PipeWire's own tools run it (a thread the scheduler holds back loses
// audio). 0.3.22 to 1.2 keep that in client-rt.conf; 1.4 removed the file
// (from 1.3.81 on) and its client.conf does it.
const char* clientConfigName(const char* libraryVersion);

class ClientLoop {
 public:
  // A loop connected to the server, or the errno of why it cannot be made.
  // It must not end on its own loop thread.
  static Result<std::unique_ptr<ClientLoop>, int> open(const Library& lib);
  ~ClientLoop();
  ClientLoop(const ClientLoop&) = delete;
  ClientLoop& operator=(const ClientLoop&) = delete;

  // Runs work with the loop's lock held; its answer.
  bool locked(const std::function<bool()>& work);
  void lock();
  void unlock();
  // With the lock held: until signal(), or seconds at most; false on the timeout.
  bool wait(int seconds);
  // On the loop thread: wakes every wait().
  void signal();

  // With the lock held, after every user has let go of what it made on the
  // old connection: drops it and connects again, or the errno of why not.
  Result<void, int> reconnect();

  pw_core* core() const { return core_; }
  pw_loop* loop() const;

 private:
  explicit ClientLoop(const Library& lib);
  Result<void, int> start();
  Result<void, int> connect();
  void disconnect();

  const Library& lib_;
  pw_thread_loop* threadLoop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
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
  // Why it is not valid: eventfd's errno.
  int error() const { return error_; }
  int fd() const { return fd_; }
  void notify();
  void take();

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace pipewire
