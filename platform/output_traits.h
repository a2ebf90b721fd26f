// What an audio server tells about one output, reduced to plain text and numbers,
// and the transport and data-source codes derived from it. Kept free of the
// client library so that every combination can be checked without a server:
// ports in particular exist only on real sound cards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace audio {

// The server's port types (numbered as the client library numbers them).
enum class PortType : std::uint32_t {
  unknown = 0,
  speaker = 2,
  headphones = 3,
  line = 4,
  headset = 6,
  spdif = 9,
  hdmi = 10,
  usb = 14,
  bluetooth = 15,
};

// Whether the active port is plugged in (numbered as both servers number it).
enum class PortAvailability : std::uint32_t { unknown = 0, no = 1, yes = 2 };

struct OutputTraits {
  std::string name{};    // the sink's name
  std::string driver{};  // the module that made it
  // Properties of the sink, and of its card (empty when it has none).
  std::string bus{}, cardBus{};                // device.bus
  std::string api{}, cardApi{};                // device.api
  std::string formFactor{}, cardFormFactor{};  // device.form_factor
  std::string profile{}, cardProfile{};        // device.profile.name; the card's active profile
  // The active port, when there is one. Servers before port types report unknown.
  std::string portName{};
  PortType portType = PortType::unknown;
  PortAvailability portAvailable = PortAvailability::unknown;
};

// "blue" "usb " "airp" "hdmi" "dprt" "bltn" or "virt".
std::uint32_t transportType(const OutputTraits& traits);
// "hdpn" or "ispk" for a built-in output that says which; none otherwise.
std::optional<std::uint32_t> dataSource(const OutputTraits& traits);

}  // namespace audio
