/*
 * Declares the function that makes an audio queue recording from the sound server.
 */
#pragma once

#include "platform/audio_queue.h"

namespace pulse {

OSStatus newInputQueue(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback, void* userData,
                       CFRunLoopRef callbackRunLoop, AudioQueueRef* outQueue);

}  // namespace pulse
