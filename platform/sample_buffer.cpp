// A sample buffer's accessors, forwarded to the buffer, which carries its
// own implementation.
#include "platform/sample_buffer.h"

// The null test comes first because isValid is a virtual call through the pointer.
bool CMSampleBufferIsValid(CMSampleBufferRef sampleBuffer) { return sampleBuffer != nullptr && sampleBuffer->isValid(); }

CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef sampleBuffer) {
  // Null counts as 0 samples, so this result alone does not tell a missing buffer from an empty
  // one.
  return sampleBuffer != nullptr ? sampleBuffer->numSamples() : 0;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sampleBuffer) {
  return sampleBuffer != nullptr ? sampleBuffer->formatDescription() : nullptr;
}

const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description) {
  if (description == nullptr || !description->streamDescription) return nullptr;
  // Points into the description's own optional: the pointer is good only while the description
  // lives and its streamDescription is not replaced.
  return &*description->streamDescription;
}

OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(CMSampleBufferRef sampleBuffer,
                                                                 std::size_t* bufferListSizeNeededOut,
                                                                 AudioBufferList* bufferListOut,
                                                                 std::size_t bufferListSize, CFAllocatorRef,
                                                                 CFAllocatorRef, std::uint32_t flags,
                                                                 CMBlockBufferRef* blockBufferOut) {
  // Returns before any out parameter is written: the size, the list and *blockBufferOut keep what
  // the caller put there, and there is no block buffer to release.
  if (sampleBuffer == nullptr) return kCMSampleBufferError_InvalidMediaFormat;
  return sampleBuffer->audioBufferList(bufferListSizeNeededOut, bufferListOut, bufferListSize, flags,
                                       blockBufferOut);
}
