// Queue creation goes to the installed backend; the other calls to the
// queue, which carries its own implementation.
#include "platform/audio_queue.h"

#include "platform/backend.h"

// The unnamed CFStringRef, the run loop mode, is dropped: the backend receives the run loop and
// the flags but no mode.
OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                            void* userData, CFRunLoopRef callbackRunLoop, CFStringRef, std::uint32_t flags,
                            AudioQueueRef* outQueue) {
  return platformBackend().audioQueueNewInput(format, callback, userData, callbackRunLoop, flags, outQueue);
}

// A virtual call on the queue itself, as in the three functions below, so queue must be non-null;
// a backend installed later does not change where an existing queue's calls go.
OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID id, const void* data,
                               std::uint32_t dataSize) {
  return queue->setProperty(id, data, dataSize);
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, std::uint32_t bufferByteSize, AudioQueueBufferRef* outBuffer) {
  return queue->allocateBuffer(bufferByteSize, outBuffer);
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer, std::uint32_t numPacketDescs,
                                 const AudioStreamPacketDescription* packetDescs) {
  return queue->enqueueBuffer(buffer, numPacketDescs, packetDescs);
}

// startTime is handed on unchecked, null included, so its meaning is left to the queue's
// implementation.
OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp* startTime) { return queue->start(startTime); }
