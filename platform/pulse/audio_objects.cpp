#include "platform/pulse/audio_objects.h"

namespace pulse {

// Placeholder until the device model lands.
OSStatus audioObjectGetPropertyDataSize(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t*) {
  return kAudioHardwareBadObjectError;
}

OSStatus audioObjectGetPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, std::uint32_t*, void*) {
  return kAudioHardwareBadObjectError;
}

}  // namespace pulse
