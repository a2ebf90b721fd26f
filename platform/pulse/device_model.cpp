/*
 * Turns a snapshot of the server's devices into the numbered list that the property calls answer
 * from. readDeviceModel() connects, takes the snapshot under the lock and lets the connection go,
 * while buildDeviceModel() works on the snapshot alone.
 */
#include "platform/pulse/device_model.h"

#include <string>

#include "platform/pulse/connection.h"
#include "platform/pulse/output_traits.h"

namespace pulse {

namespace {

// A description is one field of one line in the device list.
std::string oneLine(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there
    // and turn into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace

DeviceModel buildDeviceModel(const ServerSnapshot& snapshot) {
  DeviceModel model;
  model.reachable = true;
  for (const SinkEntry& sink : snapshot.sinks) {
    OutputTraits traits = sink.traits;
    if (auto card = snapshot.cards.find(sink.card); card != snapshot.cards.end()) {
      traits.cardBus = card->second.bus;
      traits.cardApi = card->second.api;
      traits.cardFormFactor = card->second.formFactor;
      traits.cardProfile = card->second.profile;
    }
    if (traits.name == snapshot.defaultSink) {
      // Worked out before the device is added, so the size is still this sink's index: the third
      // sink sees 2 and gets ID 4.
      model.defaultOutput = firstDeviceID + static_cast<AudioObjectID>(model.devices.size());
    }
    ModelDevice device;
    device.isOutput = true;
    device.name = traits.name;
    device.description = oneLine(sink.description);
    device.transport = transportType(traits);
    device.dataSource = dataSource(traits);
    model.devices.push_back(std::move(device));
  }
  for (const SourceEntry& source : snapshot.sources) {
    if (source.isMonitor) continue;
    ModelDevice device;
    device.name = source.name;
    device.description = oneLine(source.description);
    device.inputChannels = source.channels;
    model.devices.push_back(std::move(device));
  }
  return model;
}

DeviceModel readDeviceModel() {
  int errorCode = 0;
  std::string error;
  const std::shared_ptr<Connection> connection = Connection::open("pindrel", &errorCode, &error);
  if (!connection) return {};
  ServerSnapshot snapshot;
  {
    Connection::Lock lock(*connection);
    if (!readSnapshot(*connection, &snapshot)) return {};
  }
  return buildDeviceModel(snapshot);
}

const DeviceModel& deviceModel() {
  // Initialised once even when threads race for it. A failed read is kept too, so a server that
  // appears later is not noticed.
  static const DeviceModel model = readDeviceModel();
  return model;
}

}  // namespace pulse
