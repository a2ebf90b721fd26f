/*
 * Builds the server snapshot from registry objects that are already collected, without calling the
 * server. snapshotOf() first records the devices as cards under their global ids, then walks the
 * nodes and files each as a sink, a source or both, and finally sorts both lists by index. For a
 * sink whose card is among the devices, activePort() works out the port from the device's route
 * params. Properties arrive as text, and the helpers at the top treat a missing one like an empty
 * one.
 */
#include "platform/pipewire/registry_snapshot.h"

#include "platform/pipewire/library.h"

#include <pipewire/pipewire.h>
#include <spa/param/param.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pipewire {

namespace {

std::string valueOf(const RegistryObject& object, const char* key) {
  const auto found = object.props.find(key);
  return found != object.props.end() ? found->second : std::string();
}

// The first of the keys that is set: PipeWire writes device.form-factor,
// the pulse protocol device.form_factor.
std::string firstOf(const RegistryObject& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (std::string value = valueOf(object, key); !value.empty()) return value;
  }
  return {};
}

// Accepts text only if strtoul() consumes it to the end: "42" gives 42, "42a" nothing. UINT32_MAX
// is refused because it is SPA_ID_INVALID; the same test catches overflow and "-1", which
// strtoul() turns into its largest value.
std::optional<std::uint32_t> idOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long id = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || id >= UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

// audio.channels, or the count of audio.position's entries ("[ FL, FR ]").
std::uint32_t channelsOf(const RegistryObject& node) {
  // A count of 0 is treated like a missing one and falls through to the positions.
  if (const std::optional<std::uint32_t> channels = idOf(valueOf(node, "audio.channels")); channels && *channels > 0) {
    return *channels;
  }
  const std::string positions = valueOf(node, "audio.position");
  std::uint32_t count = 0;
  bool inName = false;
  for (const char c : positions) {
    const bool nameChar = std::isalnum(static_cast<unsigned char>(c)) != 0;
    // Counts a name at its first character only: in "[ FL, FR ]" the F of FL counts, L continues
    // the name, the comma ends it, and the F of FR makes 2. Text without names gives 0.
    if (nameChar && !inName) ++count;
    inName = nameChar;
  }
  return count;
}

// As pipewire-pulse describes a sink or a source: never by its nick.
std::string describe(const RegistryObject& node) {
  return firstOf(node, {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NAME});
}

// pipewire-pulse numbers a port.type by its place in the pulse protocol's list.
audio::PortType portTypeOf(std::string_view name) {
  static constexpr std::array<std::string_view, 23> names = {
      "unknown", "aux", "speaker", "headphones", "line", "mic", "headset", "handset", "earpiece", "spdif", "hdmi", "tv",
      "radio", "video", "usb", "bluetooth", "portable", "handsfree", "car", "hifi", "phone", "network", "analog"};
  const auto found = std::find(names.begin(), names.end(), name);
  // The place in the array becomes the enum value, "hdmi" giving 10, so the order of the names
  // must stay in step with audio::PortType. An empty or unlisted name gives unknown.
  return found != names.end() ? static_cast<audio::PortType>(found - names.begin()) : audio::PortType::unknown;
}

bool holds(const std::vector<std::uint32_t>& values, std::uint32_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

// Works in three steps: find the active output route on the node's profile device, look up its
// name among the EnumRoutes, then accept that name only if it belongs to one of the sink's own
// ports. Gives nothing when the device has no known profile, since no port can then qualify.
std::optional<ActivePort> activePort(const DeviceParams& device, const std::string& profileDevice) {
  const std::uint32_t node = idOf(profileDevice).value_or(SPA_ID_INVALID);
  std::optional<std::uint32_t> active;
  for (const RouteParam& route : device.routes) {
    // There is no early exit, so if several output routes are active on the device, the last one
    // wins.
    if (route.direction == SPA_DIRECTION_OUTPUT && route.device == node) active = route.index;
  }
  std::string name;
  if (active) {
    const auto named = std::find_if(device.enumRoutes.begin(), device.enumRoutes.end(), [&](const RouteParam& r) {
      // The direction is compared as well as the index, so that an input route with the same index
      // does not lend its name.
      return r.index == *active && r.direction == SPA_DIRECTION_OUTPUT;
    });
    if (named != device.enumRoutes.end()) name = named->name;
  }
  // The sink's ports: the output routes of the active profile on its device.
  std::vector<const RouteParam*> ports;
  for (const RouteParam& route : device.enumRoutes) {
    if (route.direction == SPA_DIRECTION_OUTPUT && device.profile && holds(route.profiles, *device.profile) &&
        holds(route.devices, node)) {
      ports.push_back(&route);
    }
  }
  // The first port steps in only when no name was found. If the active route is named "hdmi" but
  // the ports hold just "speaker", the name stays "hdmi" and the search below finds nothing.
  if (name.empty() && !ports.empty()) name = ports.front()->name;
  // A client sees an active port only where one of the ports bears its name.
  const auto port = std::find_if(ports.begin(), ports.end(), [&](const RouteParam* r) { return r->name == name; });
  if (port == ports.end()) return std::nullopt;
  // Both casts carry plain numbers over, so audio::PortAvailability has to number its values as
  // SPA_PARAM_AVAILABILITY_* does.
  return ActivePort{(*port)->name, portTypeOf((*port)->portType),
                    static_cast<audio::PortAvailability>((*port)->available)};
}

audio::ServerSnapshot snapshotOf(const std::vector<RegistryObject>& nodes, const std::vector<RegistryObject>& devices,
                                 const std::string& defaultSink, const std::string& defaultSource) {
  audio::ServerSnapshot snapshot;
  snapshot.onPipewire = true;
  snapshot.defaultSink = defaultSink;
  snapshot.defaultSource = defaultSource;
  for (const RegistryObject& device : devices) {
    // Once the Profile param has arrived its name is used, even if empty; the device's property
    // serves only until then.
    const std::string profile =
        device.params.profile ? device.params.profileName : firstOf(device, {"device.profile.name"});
    snapshot.cards[device.id] = audio::CardEntry{firstOf(device, {PW_KEY_DEVICE_BUS}), firstOf(device, {PW_KEY_DEVICE_API}),
                                                 firstOf(device, {PW_KEY_DEVICE_FORM_FACTOR, "device.form_factor"}),
                                                 profile};
  }
  for (const RegistryObject& node : nodes) {
    const std::string mediaClass = valueOf(node, PW_KEY_MEDIA_CLASS);
    const std::string name = valueOf(node, PW_KEY_NODE_NAME);
    // Other entries refer to a node by its name, as a sink's monitor does, so a node without one
    // is left out of both lists.
    if (name.empty()) continue;
    // pipewire-pulse's index of a node; a node without a serial keeps its id,
    // as pipewire-pulse numbered nodes before there were serials.
    const std::uint32_t index = idOf(valueOf(node, PW_KEY_OBJECT_SERIAL)).value_or(node.id);
    const bool duplex = mediaClass == "Audio/Duplex";
    if (mediaClass == "Audio/Sink" || duplex) {
      audio::SinkEntry sink;
      sink.index = index;
      sink.description = describe(node);
      // As pipewire-pulse names it: a duplex node records as itself.
      sink.monitor = duplex ? name : name + ".monitor";
      // The node's device.id property holds the global id under which the card was stored above. A
      // sink counts as hardware as soon as this id is readable, even if no such device is in the
      // list.
      const std::optional<std::uint32_t> card = idOf(valueOf(node, PW_KEY_DEVICE_ID));
      sink.card = card.value_or(audio::noCard);
      sink.hardware = card.has_value();
      sink.traits.name = name;
      sink.traits.driver = valueOf(node, PW_KEY_FACTORY_NAME);
      sink.traits.bus = firstOf(node, {PW_KEY_DEVICE_BUS});
      sink.traits.api = firstOf(node, {PW_KEY_DEVICE_API});
      sink.traits.formFactor = firstOf(node, {PW_KEY_DEVICE_FORM_FACTOR, "device.form_factor"});
      sink.traits.profile = firstOf(node, {"device.profile.name"});
      // The lambda tests card before reading it, so a sink without a card matches no device and
      // keeps the default port traits.
      const auto device = std::find_if(devices.begin(), devices.end(),
                                       [&](const RegistryObject& d) { return card && d.id == *card; });
      if (device != devices.end()) {
        if (const std::optional<ActivePort> port = activePort(device->params, valueOf(node, "card.profile.device"))) {
          sink.traits.portName = port->name;
          sink.traits.portType = port->type;
          sink.traits.portAvailable = port->available;
        }
      }
      snapshot.sinks.push_back(std::move(sink));
    }
    // Not an else: a duplex node that was just added as a sink is added here too, under the same
    // index and name.
    if (mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual" || duplex) {
      snapshot.sources.push_back(audio::SourceEntry{index, name, describe(node), channelsOf(node), false});
    }
  }
  // Sorting has to wait until both lists are full, because nodes come in the caller's order and
  // not by serial.
  const auto byIndex = [](const auto& a, const auto& b) { return a.index < b.index; };
  std::sort(snapshot.sinks.begin(), snapshot.sinks.end(), byIndex);
  std::sort(snapshot.sources.begin(), snapshot.sources.end(), byIndex);
  return snapshot;
}

}  // namespace pipewire
