// libpipewire, loaded the first time a PipeWire stream is asked for rather
// than when the program starts: a machine without it still records through
// the pulse protocol. Each function the back end calls is named once, in the
// list below, which declares its pointer, loads it and checks it; its
// headers' inline helpers need nothing more.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/audio/raw.h>

// Names that the headers of PipeWire 0.3.19 (Debian 11) do not have yet; the
// servers the back end serves understand them, and the values never change.
#ifndef PW_KEY_CONFIG_NAME
#define PW_KEY_CONFIG_NAME "config.name"
#endif
#ifndef PW_KEY_TARGET_OBJECT
#define PW_KEY_TARGET_OBJECT "target.object"
#endif
#ifndef PW_KEY_OBJECT_SERIAL
#define PW_KEY_OBJECT_SERIAL "object.serial"
#endif
#if !PW_CHECK_VERSION(0, 3, 20)
#define SPA_AUDIO_CHANNEL_AUX0 0x1000
#endif

#include <string>

#include "platform/error.h"

#define PIPEWIRE_LIBRARY_FUNCTIONS(X) \
  X(pw_init) \
  X(pw_get_library_version) \
  X(pw_log_set_level) \
  X(pw_thread_loop_new) \
  X(pw_thread_loop_get_loop) \
  X(pw_thread_loop_start) \
  X(pw_thread_loop_lock) \
  X(pw_thread_loop_unlock) \
  X(pw_thread_loop_timed_wait) \
  X(pw_thread_loop_signal) \
  X(pw_thread_loop_stop) \
  X(pw_thread_loop_destroy) \
  X(pw_context_new) \
  X(pw_context_connect) \
  X(pw_context_destroy) \
  X(pw_properties_new) \
  X(pw_properties_set) \
  X(pw_core_disconnect) \
  X(pw_proxy_destroy) \
  X(pw_stream_new) \
  X(pw_stream_add_listener) \
  X(pw_stream_connect) \
  X(pw_stream_get_node_id) \
  X(pw_stream_dequeue_buffer) \
  X(pw_stream_queue_buffer) \
  X(pw_stream_destroy)

namespace pipewire {

struct Library {
#define PIPEWIRE_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
  PIPEWIRE_LIBRARY_FUNCTIONS(PIPEWIRE_LIBRARY_POINTER)
#undef PIPEWIRE_LIBRARY_POINTER
};

// Loaded and initialised once, then kept for the process's life (PipeWire's
// threads may run until exit); or why not: the library is missing, or it
// lacks one of the functions above (named).
const Result<const Library*, std::string>& library();

}  // namespace pipewire
