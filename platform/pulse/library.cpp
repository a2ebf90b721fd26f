#include "platform/pulse/library.h"

#include <dlfcn.h>

namespace pulse {

namespace {

struct Loaded {
  Library functions;
  std::string missing;  // empty once everything is there
};

Loaded load() {
  Loaded loaded;
  // By soname alone: the system's library search, as the dynamic linker
  // would have found it at start.
  void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    loaded.missing = error != nullptr ? error : "libpulse.so.0 cannot be opened";
    return loaded;
  }
  Library& lib = loaded.functions;
#define PULSE_LIBRARY_RESOLVE(name)                                                \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));            \
  if (lib.name == nullptr && loaded.missing.empty()) loaded.missing = "libpulse.so.0 has no " #name;
  PULSE_LIBRARY_FUNCTIONS(PULSE_LIBRARY_RESOLVE)
#undef PULSE_LIBRARY_RESOLVE
  // Kept for the process's life where it serves: its threads run until exit.
  if (!loaded.missing.empty()) dlclose(handle);
  return loaded;
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

bool libraryLoaded(std::string* why) {
  const Loaded& lib = loaded();
  if (!lib.missing.empty() && why != nullptr) *why = lib.missing;
  return lib.missing.empty();
}

const Library& library() { return loaded().functions; }

}  // namespace pulse
