// The pulse server's devices as the device model (platform/device_model.h).
#pragma once

#include "platform/device_model.h"

namespace pulse {

using audio::DeviceModel;

// Asks the server; an empty, unreachable model when there is none.
DeviceModel readDeviceModel();
// The model of this process, read on first use.
const DeviceModel& deviceModel();

}  // namespace pulse
