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

}  // namespace fixture
