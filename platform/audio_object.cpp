// The property calls, forwarded to the installed backend.
#include "platform/audio_object.h"

#include "platform/backend.h"

// The two unnamed parameters, the qualifier's size and data, stop here: the backend never sees
// them, so passing a qualifier changes nothing.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        std::uint32_t, const void*, std::uint32_t* outDataSize) {
  // The address is dereferenced without a check and must not be null.
  return platformBackend().audioObjectGetPropertyDataSize(objectID, *address, outDataSize);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address, std::uint32_t,
                                    const void*, std::uint32_t* ioDataSize, void* outData) {
  // ioDataSize goes through by pointer, so the backend can both read the caller's size and change
  // it.
  return platformBackend().audioObjectGetPropertyData(objectID, *address, ioDataSize, outData);
}
