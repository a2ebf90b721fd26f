#include "platform/pipewire/registry_snapshot.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>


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

std::optional<std::uint32_t> idOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long id = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || id >= UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

// audio.channels, or the count of audio.position's entries ("[ FL, FR ]").
std::uint32_t channelsOf(const RegistryObject& node) {
  if (const std::optional<std::uint32_t> channels = idOf(valueOf(node, "audio.channels")); channels && *channels > 0) {
    return *channels;
  }
  const std::string positions = valueOf(node, "audio.position");
  std::uint32_t count = 0;
  bool inName = false;
  for (const char c : positions) {
    const bool nameChar = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (nameChar && !inName) ++count;
    inName = nameChar;
  }
  return count;
}

std::string describe(const RegistryObject& node) {
  return firstOf(node, {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_NODE_NAME});
}

}  // namespace

audio::ServerSnapshot snapshotOf(const std::vector<RegistryObject>& nodes, const std::vector<RegistryObject>& devices,
                                 const std::string& defaultSink, const std::string& defaultSource) {
  audio::ServerSnapshot snapshot;
  snapshot.onPipewire = true;
  snapshot.defaultSink = defaultSink;
  snapshot.defaultSource = defaultSource;
  for (const RegistryObject& device : devices) {
    snapshot.cards[device.id] = audio::CardEntry{firstOf(device, {PW_KEY_DEVICE_BUS}), firstOf(device, {PW_KEY_DEVICE_API}),
                                                 firstOf(device, {PW_KEY_DEVICE_FORM_FACTOR, "device.form_factor"}),
                                                 firstOf(device, {"device.profile.name"})};
  }
  for (const RegistryObject& node : nodes) {
    const std::string mediaClass = valueOf(node, PW_KEY_MEDIA_CLASS);
    const std::string name = valueOf(node, PW_KEY_NODE_NAME);
    if (name.empty()) continue;
    if (mediaClass == "Audio/Sink") {
      audio::SinkEntry sink;
      sink.index = node.id;
      sink.description = describe(node);
      // As pipewire-pulse names it; nothing records it by this name here.
      sink.monitor = name + ".monitor";
      const std::optional<std::uint32_t> card = idOf(valueOf(node, PW_KEY_DEVICE_ID));
      sink.card = card.value_or(audio::noCard);
      sink.hardware = card.has_value();
      sink.traits.name = name;
      sink.traits.driver = valueOf(node, PW_KEY_FACTORY_NAME);
      sink.traits.bus = firstOf(node, {PW_KEY_DEVICE_BUS});
      sink.traits.api = firstOf(node, {PW_KEY_DEVICE_API});
      sink.traits.formFactor = firstOf(node, {PW_KEY_DEVICE_FORM_FACTOR, "device.form_factor"});
      sink.traits.profile = firstOf(node, {"device.profile.name"});
      snapshot.sinks.push_back(std::move(sink));
    } else if (mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual") {
      snapshot.sources.push_back(audio::SourceEntry{node.id, name, describe(node), channelsOf(node), false});
    }
  }
  const auto byIndex = [](const auto& a, const auto& b) { return a.index < b.index; };
  std::sort(snapshot.sinks.begin(), snapshot.sinks.end(), byIndex);
  std::sort(snapshot.sources.begin(), snapshot.sources.end(), byIndex);
  return snapshot;
}

}  // namespace pipewire
