#include "platform/pulse/connection.h"

namespace pulse {

std::string errorText(int errorCode) { return pa_strerror(errorCode); }

std::shared_ptr<Connection> Connection::open(const char* clientName, int* errorCode, std::string* error) {
  std::shared_ptr<Connection> connection(new Connection);
  connection->mainloop_ = pa_threaded_mainloop_new();
  if (connection->mainloop_ == nullptr) {
    *errorCode = PA_ERR_INTERNAL;
    *error = pulse::errorText(PA_ERR_INTERNAL);
    return nullptr;
  }
  connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->mainloop_), clientName);
  if (connection->context_ == nullptr) {
    *errorCode = PA_ERR_INTERNAL;
    *error = pulse::errorText(PA_ERR_INTERNAL);
    return nullptr;
  }
  pa_context_set_state_callback(
      connection->context_, [](pa_context*, void* self) { static_cast<Connection*>(self)->signal(); },
      connection.get());
  // A capture helper must not start a sound server behind the user's back.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(connection->mainloop_) < 0) {
    *errorCode = pa_context_errno(connection->context_);
    *error = connection->errorText();
    return nullptr;
  }
  Lock lock(*connection);
  if (!connection->waitUntil([&] { return pa_context_get_state(connection->context_) == PA_CONTEXT_READY; })) {
    *errorCode = connection->errorCode();
    *error = connection->errorText();
    return nullptr;
  }
  return connection;
}

Connection::~Connection() {
  if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_ != nullptr) pa_threaded_mainloop_free(mainloop_);
}

bool Connection::complete(pa_operation* operation) const {
  if (operation == nullptr) return false;
  const bool finished =
      waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (!finished) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return finished;
}

}  // namespace pulse
