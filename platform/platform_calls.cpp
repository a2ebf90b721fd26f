// The platform's free functions, forwarded to the installed backend or to the
// object that carries its own implementation.
#include "platform/audio_object.h"
#include "platform/audio_queue.h"
#include "platform/backend.h"
#include "platform/sample_buffer.h"
#include "platform/screen_capture.h"

// The time is value / timescale seconds, so CMTimeMake(1, 50) is 20 ms. Both are stored as given,
// without reducing the fraction.
CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) { return CMTime{value, timescale, 1u, 0}; }

// The handler is moved on, so this call keeps no copy of it; whether it runs before or after the
// return is up to the backend.
void SCShareableContent::getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows,
                                                                   bool onScreenWindowsOnly,
                                                                   SCShareableContentHandler completionHandler) {
  platformBackend().getShareableContent(excludeDesktopWindows, onScreenWindowsOnly, std::move(completionHandler));
}

std::shared_ptr<SCStream> SCStream::initWithFilter(const SCContentFilter& filter,
                                                   const SCStreamConfiguration& configuration,
                                                   SCStreamDelegate* delegate) {
  return platformBackend().makeStream(filter, configuration, delegate);
}

// Null counts as an invalid buffer, and the test has to come first because isValid() is called
// through the pointer.
bool CMSampleBufferIsValid(CMSampleBufferRef sampleBuffer) { return sampleBuffer != nullptr && sampleBuffer->isValid(); }

CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef sampleBuffer) {
  return sampleBuffer != nullptr ? sampleBuffer->numSamples() : 0;
}

// Null passes through as null, which CMAudioFormatDescriptionGetStreamBasicDescription() accepts,
// so the two calls can be chained without a check in between.
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sampleBuffer) {
  return sampleBuffer != nullptr ? sampleBuffer->formatDescription() : nullptr;
}

// The result points into the description and is not a copy: it must not be used after the
// description is gone. Null means that there is no description or that it carries no stream
// format.
const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description) {
  if (description == nullptr || !description->streamDescription) return nullptr;
  return &*description->streamDescription;
}

// The two allocators are not used. For a null sample buffer none of the outputs is written, so a
// caller must look at the status before it reads the list or the block buffer.
OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(CMSampleBufferRef sampleBuffer,
                                                                 std::size_t* bufferListSizeNeededOut,
                                                                 AudioBufferList* bufferListOut,
                                                                 std::size_t bufferListSize, CFAllocatorRef,
                                                                 CFAllocatorRef, std::uint32_t flags,
                                                                 CMBlockBufferRef* blockBufferOut) {
  if (sampleBuffer == nullptr) return kCMSampleBufferError_InvalidMediaFormat;
  return sampleBuffer->audioBufferList(bufferListSizeNeededOut, bufferListOut, bufferListSize, flags,
                                       blockBufferOut);
}

// The run loop mode, the unnamed CFStringRef, is not forwarded, so the backend cannot tell which
// mode the caller asked for.
OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                            void* userData, CFRunLoopRef callbackRunLoop, CFStringRef, std::uint32_t flags,
                            AudioQueueRef* outQueue) {
  return platformBackend().audioQueueNewInput(format, callback, userData, callbackRunLoop, flags, outQueue);
}

// This and the other calls on an existing queue go straight through the pointer, so queue must not
// be null, unlike the buffer in the sample buffer calls above.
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

OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp* startTime) { return queue->start(startTime); }

// The qualifier arguments are dropped here and in the read below, and address is dereferenced, so
// it must not be null.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        std::uint32_t, const void*, std::uint32_t* outDataSize) {
  return platformBackend().audioObjectGetPropertyDataSize(objectID, *address, outDataSize);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address, std::uint32_t,
                                    const void*, std::uint32_t* ioDataSize, void* outData) {
  return platformBackend().audioObjectGetPropertyData(objectID, *address, ioDataSize, outData);
}
