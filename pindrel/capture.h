#pragma once

#include "platform/audio_queue.h"
#include "platform/error.h"

namespace pindrel {

// Describes the stream, makes and primes the queue on the chosen device,
// starts it and runs the main run loop. Failures end the process: 1, or 2
// for a device that cannot be selected.
[[noreturn]] void startCapture();

// Ends the process after a failed PCM write: a reader that has gone with
// status 0 and no line, any other failure with the line "写入标准输出失败 "
// and the system's reason, status 1.
[[noreturn]] void endOnFailedWrite(const NSError& error);

// Writes the buffer's valid bytes to stdout, then hands the buffer back.
void onInput(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp* startTime,
             std::uint32_t numPacketDescs, const AudioStreamPacketDescription* packetDescs);

}  // namespace pindrel
