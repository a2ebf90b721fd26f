// Environments for child processes, as "K=V" entries.
#pragma once

#include <string>
#include <vector>

namespace fixture {

// The name of a "K=V" entry.
std::string variableName(const std::string& entry);

// `env` with `overrides` ("K=V") replacing or adding variables and `removed`
// names taken out.
std::vector<std::string> withOverrides(const std::vector<std::string>& env, const std::vector<std::string>& overrides,
                                       const std::vector<std::string>& removed = {});

// `env` with one variable set to `value`, or taken out where `value` is empty.
std::vector<std::string> withVariable(const std::vector<std::string>& env, const std::string& name,
                                      const std::string& value);

// `env` with the late-wake-up shim preloaded (late_wakeup.cpp), each
// condition-variable wake-up `ms` milliseconds late.
std::vector<std::string> withLateWakeupShim(const std::vector<std::string>& env, const std::string& ms);

// `env` for running the program at `path`: where this process has
// TEST_LATE_WAKEUP_MS set and the program is oskelt or pindrel, with the
// late-wake-up shim preloaded (LD_PRELOAD) and LATE_WAKEUP_MS its delay.
// Every other program, and every run without the variable, gets `env` as it is.
std::vector<std::string> withLateWakeups(const std::string& path, const std::vector<std::string>& env);

}  // namespace fixture
