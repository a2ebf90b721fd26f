// Where the PipeWire back end looks for a server before it loads
// libpipewire: where the library itself would connect.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/pipewire/socket_probe.h"

namespace {

TEST(PipeWireSocketPaths, AreTheLibrarysOwn) {
  using Env = std::map<std::string, std::string>;
  using Paths = std::vector<std::string>;
  struct Case {
    const char* what;
    Env env;
    Paths paths;
  };
  const Case cases[] = {
      {"the default name in the runtime directory", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, {"/run/user/1000/pipewire-0"}},
      {"PipeWire's own runtime directory first",
       {{"PIPEWIRE_RUNTIME_DIR", "/tmp/pw"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {"/tmp/pw/pipewire-0"}},
      {"a remote by name", {{"PIPEWIRE_REMOTE", "pipewire-1"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       {"/run/user/1000/pipewire-1"}},
      {"a remote by path needs no directory", {{"PIPEWIRE_REMOTE", "/srv/pw/socket"}}, {"/srv/pw/socket"}},
      {"a list of names", {{"PIPEWIRE_REMOTE", "pipewire-0-manager,pipewire-0"}, {"XDG_RUNTIME_DIR", "/r"}},
       {"/r/pipewire-0-manager", "/r/pipewire-0"}},
      {"no directory at all", {}, {}},
  };
  for (const Case& c : cases) {
    const auto variable = [&](const char* key) -> const char* {
      const auto found = c.env.find(key);
      return found != c.env.end() ? found->second.c_str() : nullptr;
    };
    EXPECT_EQ(pipewire::socketPaths(variable), c.paths) << c.what;
  }
}

}  // namespace
