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

// One Route or EnumRoute param of a device, with the fields pw-dump shows.
struct RouteParam {
  std::uint32_t index = 0;
  std::uint32_t direction = 0;  // SPA_DIRECTION_*
  std::uint32_t device = UINT32_MAX;  // a Route's: the profile device it is active on
  std::string name{};
  std::uint32_t available = 0;  // SPA_PARAM_AVAILABILITY_*
  std::string portType{};  // "port.type" of its info
  std::vector<std::uint32_t> devices{}, profiles{};  // an EnumRoute's
  bool operator==(const RouteParam&) const = default;
};

// The params of a device that say which port plays.
struct DeviceParams {
  std::optional<std::uint32_t> profile;  // the active Profile's index
  std::string profileName;
  std::vector<RouteParam> enumRoutes;
  std::vector<RouteParam> routes;  // the active ones
  bool operator==(const DeviceParams&) const = default;
};

// A node or a device of the registry, with every property its info holds.
struct RegistryObject {
  std::uint32_t id = 0;
  std::map<std::string, std::string> props;
  DeviceParams params;  // a device's
};

// The port pipewire-pulse shows as a sink's active port: the device's output
// route that is active on the node's profile device, else the first port.
struct ActivePort {
  std::string name;
  audio::PortType type = audio::PortType::unknown;
  audio::PortAvailability available = audio::PortAvailability::unknown;
};
std::optional<ActivePort> activePort(const DeviceParams& device, const std::string& profileDevice);

// Outputs (Audio/Sink, Audio/Duplex), inputs (Audio/Source,
// Audio/Source/Virtual, Audio/Duplex) and the cards they belong to, as
// pipewire-pulse shows them, in its order (by object.serial: global ids are
// handed out again); other clients' streams are none of these.
audio::ServerSnapshot snapshotOf(const std::vector<RegistryObject>& nodes, const std::vector<RegistryObject>& devices,
                                 const std::string& defaultSink, const std::string& defaultSource);

}  // namespace pipewire
