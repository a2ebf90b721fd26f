#include "platform/pipewire/library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace pipewire {

namespace {

const Library* load() {
  // By soname alone: the system's library search, as the dynamic linker
  // would have found it at start.
  void* handle = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static Library lib{};
  bool whole = true;
#define PIPEWIRE_LIBRARY_RESOLVE(name)                                   \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  whole = whole && lib.name != nullptr;
  PIPEWIRE_LIBRARY_FUNCTIONS(PIPEWIRE_LIBRARY_RESOLVE)
#undef PIPEWIRE_LIBRARY_RESOLVE
  if (!whole) {
    dlclose(handle);
    return nullptr;
  }
  lib.pw_init(nullptr, nullptr);
  // The programs' stderr is read line by line by their parent: the
  // library's own warnings would be lines it does not know. Asked for by
  // name, they are the user's.
  if (std::getenv("PIPEWIRE_DEBUG") == nullptr) lib.pw_log_set_level(SPA_LOG_LEVEL_NONE);
  return &lib;
}

}  // namespace

const Library* library() {
  static const Library* const loaded = load();
  return loaded;
}

}  // namespace pipewire
