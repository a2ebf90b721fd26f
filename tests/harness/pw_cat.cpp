/*
 * Finds out whether the installed pw-cat knows --raw by searching its help text, stdout and stderr
 * together. The static local runs that child once per process; later calls return the same list.
 */
#include "pw_cat.h"

#include "child_process.h"

#include <chrono>

extern char** environ;

namespace fixture {

const std::vector<std::string>& pwCatRawArgs() {
  static const std::vector<std::string> args = [] {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    ChildProcess help("pw-cat", {"--help"}, env);
    help.waitExit(std::chrono::seconds(10));
    const auto out = help.stdoutBytes();
    const std::string text = std::string(out.begin(), out.end()) + help.stderrText();
    return text.find("--raw") != std::string::npos ? std::vector<std::string>{"--raw"} : std::vector<std::string>{};
  }();
  return args;
}

}  // namespace fixture
