// Audio-object properties, read-only. Object 1 is the system; every output
// and every input of the audio server (monitors left out) is one device.
// A read that succeeds returns 0 and writes the value; a read that fails
// returns a non-zero status and leaves the caller's place as it was. No
// property takes a qualifier: one given has no effect.
//
// system   "dev#" glob  device ids, 4 bytes each (a short place gets the first ids)
// system   "dOut" glob  id of the default output, 4 bytes
// device   "slay" inpt  AudioBufferList: one buffer with the input's channel
//                       count, or no buffer for an output
// device   "lnam" glob  CFStringRef (retained, the caller releases): description
// device   "uid " glob  CFStringRef: the server's name for the device
// output   "tran" glob  transport code: "blue" "usb " "airp" "hdmi" "dprt" "bltn" "virt"
// output   "ssrc" outp  data source of a built-in output: "hdpn" or "ispk"; fails otherwise
#pragma once

#include <cstdint>

#include "platform/core_audio_types.h"

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        std::uint32_t qualifierDataSize, const void* qualifierData,
                                        std::uint32_t* outDataSize);
OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    std::uint32_t qualifierDataSize, const void* qualifierData,
                                    std::uint32_t* ioDataSize, void* outData);
