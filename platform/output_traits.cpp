#include "platform/output_traits.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/core_audio_types.h"

namespace audio {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// PipeWire keeps device.* on the card; PulseAudio copies it onto the sink.
std::string sinkOrCard(const std::string& ofSink, const std::string& ofCard) {
  return lower(ofSink.empty() ? ofCard : ofSink);
}

bool anyContains(const OutputTraits& traits, std::string_view part) {
  return contains(lower(traits.portName), part) || contains(lower(traits.profile), part) ||
         contains(lower(traits.cardProfile), part);
}

}  // namespace

std::uint32_t transportType(const OutputTraits& traits) {
  const std::string bus = sinkOrCard(traits.bus, traits.cardBus);
  const std::string api = sinkOrCard(traits.api, traits.cardApi);
  // A Bluetooth output reports a headphones port too: the bus decides first.
  if (bus == "bluetooth" || api.starts_with("bluez") || traits.portType == PortType::bluetooth) {
    return fourCharCode("blue");
  }
  if (bus == "usb" || traits.portType == PortType::usb) return fourCharCode("usb ");
  if (api == "raop" || contains(lower(traits.name), "raop") || contains(lower(traits.driver), "raop")) {
    return fourCharCode("airp");
  }
  // ALSA names a DisplayPort output "hdmi-output-N" as well, so HDMI wins a tie.
  if (traits.portType == PortType::hdmi || anyContains(traits, "hdmi")) return fourCharCode("hdmi");
  if (anyContains(traits, "displayport")) return fourCharCode("dprt");
  if (bus == "pci" || bus == "platform" || bus == "isa") return fourCharCode("bltn");
  return fourCharCode("virt");
}

std::optional<std::uint32_t> dataSource(const OutputTraits& traits) {
  if (transportType(traits) != fourCharCode("bltn")) return std::nullopt;
  switch (traits.portType) {
    case PortType::headphones:
    case PortType::headset:
      return fourCharCode("hdpn");
    case PortType::speaker:
      return fourCharCode("ispk");
    case PortType::unknown:
      break;
    default:
      return std::nullopt;  // a line, S/PDIF... output is neither
  }
  const std::string port = lower(traits.portName);
  if (contains(port, "headphone") || contains(port, "headset")) return fourCharCode("hdpn");
  if (contains(port, "speaker")) return fourCharCode("ispk");
  // A sound card's form factor is "internal" for its headphone jack too, so
  // it only counts where no port says otherwise.
  const std::string formFactor = sinkOrCard(traits.formFactor, traits.cardFormFactor);
  if (formFactor == "headphone" || formFactor == "headset") return fourCharCode("hdpn");
  if (formFactor == "internal" || formFactor == "speaker") return fourCharCode("ispk");
  return std::nullopt;
}

}  // namespace audio
