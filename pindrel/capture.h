#pragma once

#include "platform/audio_queue.h"

namespace pindrel {

// Describes the stream, makes and primes the queue on the chosen device,
// starts it and runs the main run loop. Failures end the process: 1, or 2
// for a device that cannot be selected.
[[noreturn]] void startCapture();

// Writes the buffer's valid bytes to stdout, then hands the buffer back.
void onInput(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp* startTime,
             std::uint32_t numPacketDescs, const AudioStreamPacketDescription* packetDescs);

}  // namespace pindrel
