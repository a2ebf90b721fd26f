/*
 * Builds child environments by filtering a list of "K=V" entries and appending the new ones. The
 * other functions rest on withOverrides, which copies, so the caller's list stays as it was. The
 * shim is added only when the test process itself asks for it through its own environment.
 */
#include "environment.h"

#include <algorithm>
#include <cstdlib>

namespace fixture {

// An entry without "=" is its own name: find gives npos and substr takes it whole.
std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> withOverrides(const std::vector<std::string>& env, const std::vector<std::string>& overrides,
                                       const std::vector<std::string>& removed) {
  std::vector<std::string> result;
  for (const std::string& entry : env) {
    const std::string name = variableName(entry);
    const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                        [&](const std::string& o) { return variableName(o) == name; });
    const bool dropped = std::find(removed.begin(), removed.end(), name) != removed.end();
    if (!overridden && !dropped) result.push_back(entry);
  }
  // Added after the filter, so a name both removed and overridden ends up set.
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

std::vector<std::string> withVariable(const std::vector<std::string>& env, const std::string& name,
                                      const std::string& value) {
  if (value.empty()) return withOverrides(env, {}, {name});
  return withOverrides(env, {name + "=" + value});
}

std::vector<std::string> withLateWakeupShim(const std::vector<std::string>& env, const std::string& ms) {
  std::string preload = LATE_WAKEUP_SHIM;
  // "LD_PRELOAD=" is 11 characters: an entry with a value is kept behind the shim, an empty one
  // adds no stray colon.
  for (const std::string& entry : env) {
    // Appended piece by piece: GCC 12 at -O2 takes ":" + substr() for an
    // overlapping copy (-Wrestrict).
    if (variableName(entry) == "LD_PRELOAD" && entry.size() > 11) preload.append(":").append(entry, 11);
  }
  // AddressSanitizer would refuse to start behind a library preloaded first.
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (const std::string& entry : env) {
    // Likewise 13 characters for "ASAN_OPTIONS=". Options already set are kept, with ours after
    // them.
    if (variableName(entry) == "ASAN_OPTIONS" && entry.size() > 13) asan = entry + ":verify_asan_link_order=0";
  }
  return withOverrides(env, {"LD_PRELOAD=" + preload, "LATE_WAKEUP_MS=" + ms, asan});
}

std::vector<std::string> withLateWakeups(const std::string& path, const std::vector<std::string>& env) {
  const char* late = std::getenv("TEST_LATE_WAKEUP_MS");
  if (late == nullptr || *late == '\0') return env;
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so a bare name is kept whole.
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name != "oskelt" && name != "pindrel") return env;
  return withLateWakeupShim(env, late);
}

}  // namespace fixture
