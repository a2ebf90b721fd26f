/*
 * Answers property size and data queries by handing them, with the caller's own size and output
 * pointers, to the model functions; deviceModel() is asked anew at each call, and the status
 * returns unchanged.
 */
#include "platform/pulse/audio_objects.h"

#include "platform/pulse/device_model.h"

namespace pulse {

OSStatus audioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                        std::uint32_t* outDataSize) {
  return audio::modelPropertyDataSize(deviceModel(), objectID, address, outDataSize);
}

OSStatus audioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                    std::uint32_t* ioDataSize, void* outData) {
  return audio::modelPropertyData(deviceModel(), objectID, address, ioDataSize, outData);
}

}  // namespace pulse
