#include "platform/pipewire/library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace pipewire {

namespace {

Result<const Library*, std::string> load() {
  // By soname alone: the system's library search, as the dynamic linker
  // would have found it at start.
  void* handle = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::string("libpipewire-0.3 is not installed");
  static Library lib{};
  const char* missing = nullptr;
#define PIPEWIRE_LIBRARY_RESOLVE(name)                                   \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (lib.name == nullptr && missing == nullptr) missing = #name;
  PIPEWIRE_LIBRARY_FUNCTIONS(PIPEWIRE_LIBRARY_RESOLVE)
#undef PIPEWIRE_LIBRARY_RESOLVE
  if (missing != nullptr) {
    // Installed, but older than the back end needs, or not the real one.
    std::string why = std::string("libpipewire-0.3 is installed but has no ") + missing;
    dlclose(handle);
    return why;
  }
  lib.pw_init(nullptr, nullptr);
  // The programs' stderr is read line by line by their parent: the
  // library's own warnings would be lines it does not know. Asked for by
  // name, they are the user's.
  if (std::getenv("PIPEWIRE_DEBUG") == nullptr) lib.pw_log_set_level(SPA_LOG_LEVEL_NONE);
  return Result<const Library*, std::string>::success(&lib);
}

}  // namespace

const Result<const Library*, std::string>& library() {
  static const Result<const Library*, std::string> loaded = load();
  return loaded;
}

}  // namespace pipewire
