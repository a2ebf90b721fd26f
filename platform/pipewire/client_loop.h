// A PipeWire client's connection on a loop thread of its own, and the event
// file descriptor by which it tells its owner, on the owner's loop, that
// something changed. What the owner makes on the connection (listeners,
// proxies, streams) is made and released with the loop's lock held.
#pragma once

#include <functional>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_loop;

namespace pipewire {

struct Library;

class ClientLoop {
 public:
  explicit ClientLoop(const Library& lib) : lib_(lib) {}
  ~ClientLoop();
  ClientLoop(const ClientLoop&) = delete;
  ClientLoop& operator=(const ClientLoop&) = delete;

  // Starts the thread (named thread) and connects, with the client
  // configuration configName where the system has it; then runs setUp
  // with the lock held. False where any of it failed.
  bool start(const char* thread, const char* configName, const std::function<bool()>& setUp);
  // With the lock held, release lets go of what the owner made; then the
  // connection closes and the thread ends. Once; nothing happens before start.
  void stop(const std::function<void()>& release);

  pw_core* core() const { return core_; }
  pw_loop* loop() const;

  // Readable while events wait: the owner watches it for input, and
  // clears it with takeEvents() on its own thread.
  int eventFd() const { return eventFd_; }
  void notify();
  void takeEvents();

 private:
  const Library& lib_;
  int eventFd_ = -1;
  pw_thread_loop* threadLoop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
};

}  // namespace pipewire
