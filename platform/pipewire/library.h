// libpipewire, loaded the first time a PipeWire stream is asked for rather
// than when the program starts: the pulse protocol, the default, should not
// pay for its libraries, memory and relocations, and a machine without it
// still records through the pulse protocol.
#pragma once

#include <pipewire/pipewire.h>

namespace pipewire {

// The library's functions that the stream calls; its headers' inline
// helpers need nothing more.
struct Library {
  decltype(&::pw_init) init;
  decltype(&::pw_log_set_level) logSetLevel;
  decltype(&::pw_thread_loop_new) threadLoopNew;
  decltype(&::pw_thread_loop_get_loop) threadLoopGetLoop;
  decltype(&::pw_thread_loop_start) threadLoopStart;
  decltype(&::pw_thread_loop_lock) threadLoopLock;
  decltype(&::pw_thread_loop_unlock) threadLoopUnlock;
  decltype(&::pw_thread_loop_stop) threadLoopStop;
  decltype(&::pw_thread_loop_destroy) threadLoopDestroy;
  decltype(&::pw_context_new) contextNew;
  decltype(&::pw_context_connect) contextConnect;
  decltype(&::pw_context_destroy) contextDestroy;
  decltype(&::pw_properties_new) propertiesNew;
  decltype(&::pw_properties_set) propertiesSet;
  decltype(&::pw_core_disconnect) coreDisconnect;
  decltype(&::pw_proxy_destroy) proxyDestroy;
  decltype(&::pw_stream_new) streamNew;
  decltype(&::pw_stream_add_listener) streamAddListener;
  decltype(&::pw_stream_connect) streamConnect;
  decltype(&::pw_stream_get_node_id) streamGetNodeId;
  decltype(&::pw_stream_dequeue_buffer) streamDequeueBuffer;
  decltype(&::pw_stream_queue_buffer) streamQueueBuffer;
  decltype(&::pw_stream_destroy) streamDestroy;
};

// Loaded and initialised once, then kept for the process's life (PipeWire's
// threads may run until exit); nullptr where the library or one of its
// functions is missing.
const Library* library();

}  // namespace pipewire
