// Whether a PipeWire server answers where libpipewire would connect, asked
// before the library is loaded: on a machine where no PipeWire runs
// (PulseAudio alone), the choice of back end then costs neither libpipewire
// nor a context of its own (measured on PulseAudio 16 with libpipewire
// 0.3.65: 3 ms and 1.3 MiB at each start).
//
// The library's rules (module-protocol-native's local-socket.c): the name is
// PIPEWIRE_REMOTE, else the context's remote.name, else "pipewire-0". A name
// that starts with '/' is a path; any other is tried in the runtime directory
// (PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR, else USERPROFILE, each taken
// when set at all, even empty), then in the system directory /run/pipewire.
// From 0.3.84 on the name may be a SPA-JSON array of names, tried in order;
// from 1.3.83 (the 1.4 series) a name that starts with '@' is an abstract
// socket. The library's release is not known before it is loaded, so every
// form that some release reads is tried: a socket that only another release
// would reach costs one context that then fails to connect, never a server
// that is missed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pipewire {

struct SocketAddress {
  std::string name;  // a path, or an abstract name without its '@'
  bool abstract = false;
  bool operator==(const SocketAddress&) const = default;
};

// The addresses to try, in order, for the environment that variable() reads
// (nullptr for an unset variable).
std::vector<SocketAddress> socketAddresses(const std::function<const char*(const char*)>& variable);

// Where the name may come from the library's configuration instead (no
// PIPEWIRE_REMOTE, and a client configuration that sets remote.* or is
// chosen by variable): the library alone can tell, and the probe lets it.
bool configurationMayNameTheRemote(const std::function<const char*(const char*)>& variable);

// True when one of the addresses accepts a connection (or its queue is
// full, which the library takes as a connection under way), or where the
// configuration may name another; a socket that is there and refuses (a
// server gone) does not count.
bool someServerAnswers();

}  // namespace pipewire
