// libpulse, opened when the pulse back end is first used rather than linked
// when the program starts: a machine without it still starts the programs,
// which then say what is missing. Each function the back end calls is named
// once, in the list below, which declares its pointer, loads it and checks
// it. Inside namespace pulse a call such as pa_stream_peek(...) goes through
// that pointer: the name found there is an object, which hides the library's
// own declaration.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>
#include <utility>

#define PULSE_LIBRARY_FUNCTIONS(X) \
  X(pa_bytes_to_usec) \
  X(pa_channel_map_init_extend) \
  X(pa_channel_position_to_string) \
  X(pa_context_connect) \
  X(pa_context_disconnect) \
  X(pa_context_errno) \
  X(pa_context_get_card_info_list) \
  X(pa_context_get_index) \
  X(pa_context_get_server_info) \
  X(pa_context_get_sink_info_list) \
  X(pa_context_get_source_info_by_name) \
  X(pa_context_get_source_info_list) \
  X(pa_context_get_state) \
  X(pa_context_new) \
  X(pa_context_set_state_callback) \
  X(pa_context_set_subscribe_callback) \
  X(pa_context_subscribe) \
  X(pa_context_unref) \
  X(pa_frame_size) \
  X(pa_gettimeofday) \
  X(pa_operation_cancel) \
  X(pa_operation_get_state) \
  X(pa_operation_unref) \
  X(pa_proplist_free) \
  X(pa_proplist_gets) \
  X(pa_proplist_new) \
  X(pa_proplist_sets) \
  X(pa_rtclock_now) \
  X(pa_sample_spec_valid) \
  X(pa_stream_connect_record) \
  X(pa_stream_disconnect) \
  X(pa_stream_drop) \
  X(pa_stream_get_context) \
  X(pa_stream_get_state) \
  X(pa_stream_is_suspended) \
  X(pa_stream_new) \
  X(pa_stream_new_with_proplist) \
  X(pa_stream_peek) \
  X(pa_stream_readable_size) \
  X(pa_stream_set_read_callback) \
  X(pa_stream_set_state_callback) \
  X(pa_stream_set_suspended_callback) \
  X(pa_stream_unref) \
  X(pa_strerror) \
  X(pa_threaded_mainloop_free) \
  X(pa_threaded_mainloop_get_api) \
  X(pa_threaded_mainloop_lock) \
  X(pa_threaded_mainloop_new) \
  X(pa_threaded_mainloop_signal) \
  X(pa_threaded_mainloop_start) \
  X(pa_threaded_mainloop_stop) \
  X(pa_threaded_mainloop_unlock) \
  X(pa_threaded_mainloop_wait) \
  X(pa_timeval_add) \
  X(pa_usec_to_bytes)

namespace pulse {

struct Library {
#define PULSE_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
  PULSE_LIBRARY_FUNCTIONS(PULSE_LIBRARY_POINTER)
#undef PULSE_LIBRARY_POINTER
};

// Loads the library the first time; false, with what is missing in *why
// where given, when it or one of its functions cannot be had. Every entry of
// the back end asks before anything else calls into the library.
bool libraryLoaded(std::string* why = nullptr);
// After libraryLoaded() said true.
const Library& library();

template <auto function>
struct LibraryCall {
  template <typename... Arguments>
  decltype(auto) operator()(Arguments&&... arguments) const {
    return (library().*function)(std::forward<Arguments>(arguments)...);
  }
};

#define PULSE_LIBRARY_CALL(name) inline constexpr LibraryCall<&Library::name> name{};
PULSE_LIBRARY_FUNCTIONS(PULSE_LIBRARY_CALL)
#undef PULSE_LIBRARY_CALL

}  // namespace pulse
