#include "platform/pulse/connection.h"

namespace pulse {

std::string errorText(int errorCode) { return libraryLoaded() ? pa_strerror(errorCode) : "unknown error"; }

Result<std::shared_ptr<Connection>, Failure> Connection::open(const char* clientName) {
  // Without its library no server can be reached: the same failure, with
  // what is missing for its reason.
  if (std::string missing; !libraryLoaded(&missing)) return Failure{PA_ERR_CONNECTIONREFUSED, missing};
  MainloopHandle mainloop(pa_threaded_mainloop_new());
  if (!mainloop) return Failure{PA_ERR_INTERNAL, errorText(PA_ERR_INTERNAL)};
  std::shared_ptr<Connection> connection(new Connection(std::move(mainloop), clientName));
  if (!connection->reconnect() || pa_threaded_mainloop_start(connection->mainloop()) < 0) {
    return Failure{connection->errorCode(), errorText(connection->errorCode())};
  }
  Lock lock(*connection);
  if (!connection->waitUntil([&] { return connection->ready(); })) {
    return Failure{connection->errorCode(), errorText(connection->errorCode())};
  }
  return Result<std::shared_ptr<Connection>, Failure>::success(std::move(connection));
}

Connection::~Connection() {
  // Nothing may run on the loop while the context goes.
  pa_threaded_mainloop_stop(mainloop_.get());
  context_.reset();
}

void Connection::onContextState(pa_context*, void* self) {
  auto* connection = static_cast<Connection*>(self);
  connection->signal();
  if (connection->listener_) connection->listener_();
}

void Connection::disconnect() {
  // Saved before the context goes, because errorCode() falls back to lastError_ without one. A
  // zero leaves the earlier error in place.
  if (context_ && pa_context_errno(context_.get()) != 0) lastError_ = pa_context_errno(context_.get());
  context_.reset();
}

bool Connection::reconnect() {
  disconnect();
  context_.reset(pa_context_new(api(), clientName_.c_str()));
  if (!context_) {
    lastError_ = PA_ERR_INTERNAL;
    return false;
  }
  pa_context_set_state_callback(context_.get(), onContextState, this);
  // A capture helper must not start a sound server behind the user's back.
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    disconnect();
    return false;
  }
  return true;
}

bool Connection::complete(pa_operation* request) const {
  // Owns the request from here on, so it is released on either outcome, and cancelled if the
  // connection failed while it ran.
  const OperationHandle operation(request);
  if (!operation) return false;
  return waitUntil([&] { return pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; });
}

}  // namespace pulse
