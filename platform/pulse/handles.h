// Owners of the client library's handles. Each release first clears the
// callbacks, so nothing calls back into an object that is going away.
#pragma once

#include "platform/pulse/library.h"

#include <memory>

namespace pulse {

struct MainloopRelease {
  void operator()(pa_threaded_mainloop* loop) const {
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};

struct ContextRelease {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

struct StreamRelease {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

// A request still running when its owner lets go is cancelled: its callback
// never runs.
struct OperationRelease {
  void operator()(pa_operation* operation) const {
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
};

struct TimeEventRelease {
  const pa_mainloop_api* api = nullptr;
  void operator()(pa_time_event* event) const { api->time_free(event); }
};

struct PropertyListRelease {
  void operator()(pa_proplist* properties) const { pa_proplist_free(properties); }
};

using MainloopHandle = std::unique_ptr<pa_threaded_mainloop, MainloopRelease>;
using ContextHandle = std::unique_ptr<pa_context, ContextRelease>;
using StreamHandle = std::unique_ptr<pa_stream, StreamRelease>;
using OperationHandle = std::unique_ptr<pa_operation, OperationRelease>;
using TimeEventHandle = std::unique_ptr<pa_time_event, TimeEventRelease>;
using PropertyListHandle = std::unique_ptr<pa_proplist, PropertyListRelease>;

}  // namespace pulse
