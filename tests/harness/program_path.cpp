#include "program_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace fixture {

const char* programPath(const char* name, const char* built) {
  const char* dir = std::getenv("OSKELT_PINDREL_TEST_PROGRAMS");
  if (dir == nullptr || *dir == '\0') return built;
  static std::mutex mutex;
  static std::map<std::string, std::string> paths;  // kept: callers hold the pointer
  std::lock_guard lock(mutex);
  auto [it, inserted] = paths.try_emplace(name, std::string(dir) + "/" + name);
  if (inserted && access(it->second.c_str(), X_OK) != 0) {
    // A test of a binary that is not there must not pass on the built one.
    std::fprintf(stderr, "OSKELT_PINDREL_TEST_PROGRAMS=%s holds no program %s\n", dir, name);
    std::exit(2);
  }
  return it->second.c_str();
}

}  // namespace fixture
