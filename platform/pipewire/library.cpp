#include "platform/pipewire/library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace pipewire {

namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function* to) {
  *to = reinterpret_cast<Function>(dlsym(handle, name));
  return *to != nullptr;
}

const Library* load() {
  // By soname alone: the system's library search, as the dynamic linker
  // would have found it at start.
  void* handle = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static Library lib{};
  const bool whole =
      resolve(handle, "pw_init", &lib.init) && resolve(handle, "pw_log_set_level", &lib.logSetLevel) &&
      resolve(handle, "pw_thread_loop_new", &lib.threadLoopNew) &&
      resolve(handle, "pw_thread_loop_get_loop", &lib.threadLoopGetLoop) &&
      resolve(handle, "pw_thread_loop_start", &lib.threadLoopStart) &&
      resolve(handle, "pw_thread_loop_lock", &lib.threadLoopLock) &&
      resolve(handle, "pw_thread_loop_unlock", &lib.threadLoopUnlock) &&
      resolve(handle, "pw_thread_loop_stop", &lib.threadLoopStop) &&
      resolve(handle, "pw_thread_loop_destroy", &lib.threadLoopDestroy) &&
      resolve(handle, "pw_context_new", &lib.contextNew) && resolve(handle, "pw_context_connect", &lib.contextConnect) &&
      resolve(handle, "pw_context_destroy", &lib.contextDestroy) &&
      resolve(handle, "pw_properties_new", &lib.propertiesNew) &&
      resolve(handle, "pw_properties_set", &lib.propertiesSet) &&
      resolve(handle, "pw_core_disconnect", &lib.coreDisconnect) &&
      resolve(handle, "pw_proxy_destroy", &lib.proxyDestroy) && resolve(handle, "pw_stream_new", &lib.streamNew) &&
      resolve(handle, "pw_stream_add_listener", &lib.streamAddListener) &&
      resolve(handle, "pw_stream_connect", &lib.streamConnect) &&
      resolve(handle, "pw_stream_get_node_id", &lib.streamGetNodeId) &&
      resolve(handle, "pw_stream_dequeue_buffer", &lib.streamDequeueBuffer) &&
      resolve(handle, "pw_stream_queue_buffer", &lib.streamQueueBuffer) &&
      resolve(handle, "pw_stream_destroy", &lib.streamDestroy);
  if (!whole) {
    dlclose(handle);
    return nullptr;
  }
  lib.init(nullptr, nullptr);
  // The programs' stderr is read line by line by their parent: the
  // library's own warnings would be lines it does not know. Asked for by
  // name, they are the user's.
  if (std::getenv("PIPEWIRE_DEBUG") == nullptr) lib.logSetLevel(SPA_LOG_LEVEL_NONE);
  return &lib;
}

}  // namespace

const Library* library() {
  static const Library* const loaded = load();
  return loaded;
}

}  // namespace pipewire
