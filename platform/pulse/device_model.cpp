#include "platform/pulse/device_model.h"

#include <string>

#include "platform/pulse/connection.h"
#include "platform/pulse/server_snapshot.h"

namespace pulse {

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
  static const DeviceModel model = readDeviceModel();
  return model;
}

}  // namespace pulse
