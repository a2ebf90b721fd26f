#include "pindrel/devices.h"

#include <unistd.h>

namespace pindrel {
std::vector<InputDevice> allInputs() { return {}; }
bool hasInput(AudioObjectID) { return false; }
std::string deviceName(AudioObjectID) { return {}; }
std::string deviceUID(AudioObjectID) { return {}; }
void runDeviceListAction() { _exit(0); }
}  // namespace pindrel
