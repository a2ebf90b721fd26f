#pragma once

#include <string>
#include <vector>

#include "platform/core_audio_types.h"

namespace pindrel {

struct InputDevice {
  AudioObjectID id;
  std::string name;
  std::string uid;
};

std::vector<InputDevice> allInputs();
bool hasInput(AudioObjectID id);
std::string deviceName(AudioObjectID id);
std::string deviceUID(AudioObjectID id);

// "name<TAB>uid" per input on stdout, then status 0.
[[noreturn]] void runDeviceListAction();

}  // namespace pindrel
