// The audio input queue over an audio server, for whichever back end serves:
// it records the default input (never a monitor), following it as it
// changes, or the input the device UID names while it is there.
#pragma once

#include "platform/audio_queue.h"
#include "platform/recording.h"

namespace audio {

OSStatus newInputQueue(ServerOpener open, const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                       void* userData, CFRunLoopRef callbackRunLoop, AudioQueueRef* outQueue);

}  // namespace audio
