#include "pindrel/route.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/audio_object.h"
#include "platform/file_handle.h"

namespace pindrel {

namespace {

struct RouteRow {
  std::string_view transport;
  std::string_view source;  // empty: any source
  std::string_view word;
};

// First match wins; the data source only decides for built-in outputs.
constexpr std::array<RouteRow, 10> routeTable{{
    {"bltn", "hdpn", "headphones"},
    {"bltn", "ispk", "speaker"},
    {"bltn", "spkr", "speaker"},
    {"bltn", "", "unknown"},
    {"blue", "", "bluetooth"},
    {"blea", "", "bluetooth"},
    {"usb ", "", "usb"},
    {"airp", "", "speaker"},
    {"hdmi", "", "speaker"},
    {"dprt", "", "speaker"},
}};

}  // namespace

// nullopt marks a failed read and keeps it apart from a property whose value is 0.
std::optional<std::uint32_t> uint32Prop(AudioObjectID objectID, AudioObjectPropertySelector selector,
                                        AudioObjectPropertyScope scope) {
  const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
  std::uint32_t value = 0;
  std::uint32_t size = sizeof value;
  if (AudioObjectGetPropertyData(objectID, &address, 0, nullptr, &size, &value) != noErr) return std::nullopt;
  return value;
}

AudioObjectID defaultOutputDevice() {
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultOutputDevice,
                                           kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
  AudioObjectID device = kAudioObjectUnknown;
  std::uint32_t size = sizeof device;
  // The status is not checked: after a failure device is still kAudioObjectUnknown, which
  // outputRoute tests for.
  AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device);
  return device;
}

std::string fourCC(std::uint32_t value) {
  std::string text;
  // The highest byte comes first: 0x75736220 gives 'u', 's', 'b' and a space, which is why the
  // table's "usb " has four characters.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(value >> shift);
    // A byte outside ASCII empties the whole text, which then equals no transport in the table.
    if (byte >= 0x80) return {};
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

std::string outputRoute() {
  const AudioObjectID device = defaultOutputDevice();
  if (device == kAudioObjectUnknown) return "unknown";
  const std::string transport =
      fourCC(uint32Prop(device, kAudioDevicePropertyTransportType, kAudioObjectPropertyScopeGlobal).value_or(0));
  const std::string source =
      fourCC(uint32Prop(device, kAudioDevicePropertyDataSource, kAudioObjectPropertyScopeOutput).value_or(0));
  return routeWord(transport, source);
}

std::string routeWord(const std::string& transport, const std::string& source) {
  for (const RouteRow& row : routeTable) {
    if (row.transport == transport && (row.source.empty() || row.source == source)) return std::string(row.word);
  }
  return "unknown";
}

void runRouteAction() {
  const std::string line = outputRoute() + '\n';
  NSFileHandle::fileHandleWithStandardOutput()->writeData(
      {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  std::exit(0);
}

}  // namespace pindrel
