// Whether a PipeWire server answers on its socket, found as libpipewire
// finds it (PIPEWIRE_REMOTE, else "pipewire-0", in PIPEWIRE_RUNTIME_DIR,
// else XDG_RUNTIME_DIR, else USERPROFILE), asked before the library is
// loaded: on a machine where no PipeWire runs (PulseAudio alone), the choice
// of back end then costs neither libpipewire nor a context of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pipewire {

// The socket paths to try, in order, for the environment that variable()
// reads (nullptr for an unset variable).
std::vector<std::string> socketPaths(const std::function<const char*(const char*)>& variable);

// True when one of them accepts a connection; a socket that is there and
// refuses (a server gone) does not count.
bool someServerAnswers();

}  // namespace pipewire
