/*
 * Declares the property queries on audio objects; the size query tells how much room the read
 * needs for its outData.
 */
#pragma once

#include "platform/core_audio_types.h"

namespace pulse {

OSStatus audioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                        std::uint32_t* outDataSize);
OSStatus audioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                    std::uint32_t* ioDataSize, void* outData);

}  // namespace pulse
