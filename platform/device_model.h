// An audio server's devices as the audio-object properties present them:
// read once per process, then answered from memory. Object 1 is the system;
// devices[i] is object i + 2, outputs first, then inputs, each in the
// server's index order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core_audio_types.h"
#include "platform/server_snapshot.h"

namespace audio {

struct ModelDevice {
  bool isOutput = false;
  std::string name;                  // "uid "
  std::string description;           // "lnam"
  std::uint32_t inputChannels = 0;   // an input's channel count
  std::uint32_t transport = 0;       // an output's "tran"
  std::optional<std::uint32_t> dataSource;  // an output's "ssrc"
};

struct DeviceModel {
  bool reachable = false;  // no server: the system object has no devices and no default output
  std::vector<ModelDevice> devices;
  AudioObjectID defaultOutput = kAudioObjectUnknown;
};

constexpr AudioObjectID firstDeviceID = 2;

// Outputs, then inputs that are not monitors, each description on one line.
DeviceModel buildDeviceModel(const ServerSnapshot& snapshot);
// The property service over a model, with the semantics of
// AudioObjectGetPropertyDataSize / AudioObjectGetPropertyData.
OSStatus modelPropertyDataSize(const DeviceModel& model, AudioObjectID objectID,
                               const AudioObjectPropertyAddress& address, std::uint32_t* outDataSize);
OSStatus modelPropertyData(const DeviceModel& model, AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                           std::uint32_t* ioDataSize, void* outData);

}  // namespace audio
