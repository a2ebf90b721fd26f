// PipeWire's own view of its devices, as the server snapshot both back ends
// share: the audio nodes and their devices from the registry, and the
// defaults from the "default" metadata.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/server_snapshot.h"

namespace pipewire {

// A node or a device of the registry, with every property its info holds.
struct RegistryObject {
  std::uint32_t id = 0;
  std::map<std::string, std::string> props;
};

// Outputs (Audio/Sink), inputs (Audio/Source, Audio/Source/Virtual) and the
// cards they belong to, in the registry's order; other clients' streams are
// none of these.
audio::ServerSnapshot snapshotOf(const std::vector<RegistryObject>& nodes, const std::vector<RegistryObject>& devices,
                                 const std::string& defaultSink, const std::string& defaultSource);

}  // namespace pipewire
