// A connection to the audio server: a threaded main loop and the context of
// the current connection, which can be replaced by a new one when the server
// goes away. Callbacks run on the loop's thread; other threads hold Lock while
// they use the context or its streams.
#pragma once

#include "platform/pulse/library.h"

#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/pulse/handles.h"

namespace pulse {

class Connection {
 public:
  // Connects and waits until the server answers; or the server's error code
  // and its text.
  static Result<std::shared_ptr<Connection>, Failure> open(const char* clientName);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  pa_threaded_mainloop* mainloop() const { return mainloop_.get(); }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(mainloop_.get()); }
  // Null while no connection is being made.
  pa_context* context() const { return context_.get(); }
  const std::string& clientName() const { return clientName_; }
  bool good() const { return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())); }
  bool ready() const { return context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }
  int errorCode() const { return context_ ? pa_context_errno(context_.get()) : lastError_; }

  // With the lock held or on the loop's thread: drops the current context
  // and starts connecting a new one; false when that cannot even begin.
  bool reconnect();
  // With the lock held or on the loop's thread: drops the current context.
  void disconnect();
  // Called on the loop's thread after every state change of the context.
  void setStateListener(std::function<void()> listener) { listener_ = std::move(listener); }

  // Wakes every waiter; state and operation callbacks call it.
  void signal() const { pa_threaded_mainloop_signal(mainloop_.get(), 0); }
  // With the lock held: waits until done() or the connection fails; true
  // when done() holds.
  template <class Done>
  bool waitUntil(Done done) const {
    while (!done()) {
      if (!good()) return false;
      pa_threaded_mainloop_wait(mainloop_.get());
    }
    return true;
  }
  // With the lock held: runs the operation to its end; false when the
  // connection failed first.
  bool complete(pa_operation* operation) const;

  class Lock {
   public:
    explicit Lock(const Connection& connection) : mainloop_(connection.mainloop()) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

 private:
  Connection(MainloopHandle mainloop, std::string clientName)
      : mainloop_(std::move(mainloop)), clientName_(std::move(clientName)) {}
  static void onContextState(pa_context* context, void* self);

  MainloopHandle mainloop_;
  const std::string clientName_;
  ContextHandle context_;
  int lastError_ = PA_ERR_CONNECTIONREFUSED;
  std::function<void()> listener_;
};

// The text of a server error code.
std::string errorText(int errorCode);

}  // namespace pulse
