// A second, short connection that asks the server for its defaults. After a
// restart, pipewire-pulse kept the defaults a client that came early saw
// before the session manager set them, and told it nothing when they
// changed; a client that connects later sees them right (PipeWire's
// metadata module stops telling an older binding; record_session.h).
#pragma once

#include "platform/pulse/library.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/pulse/handles.h"

namespace pulse {

struct Defaults {
  std::string sink;
  std::string source;

  bool operator==(const Defaults& other) const { return sink == other.sink && source == other.source; }
};

class DefaultsProbe {
 public:
  // On the loop's thread. done runs there once: the defaults, or nothing
  // when the server could not be asked. Destroying the probe, never inside
  // done, cancels it.
  DefaultsProbe(pa_mainloop_api* api, const std::string& clientName,
                std::function<void(std::optional<Defaults>)> done);
  DefaultsProbe(const DefaultsProbe&) = delete;
  DefaultsProbe& operator=(const DefaultsProbe&) = delete;

  // False when the server could not even be called: done will never run.
  bool pending() const { return static_cast<bool>(done_); }
  // The server's index of this client, once connected: the client events it
  // causes are no one else's.
  std::optional<std::uint32_t> clientIndex() const { return clientIndex_; }

 private:
  static void onState(pa_context* context, void* self);
  static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
  void finish(std::optional<Defaults> defaults);

  std::function<void(std::optional<Defaults>)> done_;
  std::optional<std::uint32_t> clientIndex_;
  // Released in reverse: the request before its context.
  ContextHandle context_;
  OperationHandle request_;
};

// The defaults a server-info answer names.
Defaults defaultsOf(const pa_server_info& info);

}  // namespace pulse
