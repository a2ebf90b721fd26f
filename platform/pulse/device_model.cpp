#include "platform/pulse/device_model.h"

#include <optional>
#include <string>

#include "platform/pipewire/registry_snapshot.h"
#include "platform/pulse/connection.h"
#include "platform/pulse/server_snapshot.h"

namespace pulse {

DeviceModel readDeviceModel() {
  int errorCode = 0;
  std::string error;
  const std::shared_ptr<Connection> connection = Connection::open("pindrel", &errorCode, &error);
  if (!connection) {
    // A PipeWire with no pulse server (or no libpulse) still tells its
    // devices to a client of its own.
    if (const std::optional<ServerSnapshot> snapshot = pipewire::readRegistrySnapshot()) {
      return audio::buildDeviceModel(*snapshot);
    }
    return {};
  }
  ServerSnapshot snapshot;
  {
    Connection::Lock lock(*connection);
    if (!readSnapshot(*connection, &snapshot)) return {};
  }
  return audio::buildDeviceModel(snapshot);
}

const DeviceModel& deviceModel() {
  // Initialised once even when threads race for it. A failed read is kept too, so a server that
  // appears later is not noticed.
  static const DeviceModel model = readDeviceModel();
  return model;
}

}  // namespace pulse
