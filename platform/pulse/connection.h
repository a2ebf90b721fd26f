// One connection to the audio server: a threaded main loop and a context.
// Callbacks run on the loop's thread; other threads hold Lock while they use
// the context or its streams.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace pulse {

class Connection {
 public:
  // Connects and waits until the server answers. On failure: nullptr, the
  // server's error code in *errorCode and its text in *error.
  static std::shared_ptr<Connection> open(const char* clientName, int* errorCode, std::string* error);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }
  bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  int errorCode() const { return pa_context_errno(context_); }
  std::string errorText() const { return pa_strerror(pa_context_errno(context_)); }

  // Wakes every waiter; state and operation callbacks call it.
  void signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }
  // With the lock held: waits until done() or the connection fails; true
  // when done() holds.
  template <class Done>
  bool waitUntil(Done done) const {
    while (!done()) {
      if (!good()) return false;
      pa_threaded_mainloop_wait(mainloop_);
    }
    return true;
  }
  // With the lock held: runs the operation to its end; false when the
  // connection failed first.
  bool complete(pa_operation* operation) const;

  class Lock {
   public:
    explicit Lock(const Connection& connection) : mainloop_(connection.mainloop_) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

 private:
  Connection() = default;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The text of a server error code.
std::string errorText(int errorCode);

}  // namespace pulse
