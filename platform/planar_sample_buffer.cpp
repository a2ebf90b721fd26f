/*
 * Turns interleaved chunks into one run of samples per channel and describes them to callers
 * through a buffer list. A fill sets the frame count and the plane pointer; the list handed out
 * later only points into those planes, so the next fill changes what an earlier list shows.
 */
#include <algorithm>

#include "platform/planar_sample_buffer.h"

namespace audio {

PlanarSampleBuffer::PlanarSampleBuffer(std::uint32_t channels, double sampleRate)
    : channels_(channels), description_(new CMFormatDescriptionObject) {
  // Non-interleaved: the byte sizes count one channel, so stereo still has 4 bytes per frame, not
  // 8.
  description_->streamDescription = AudioStreamBasicDescription{
      sampleRate,
      kAudioFormatLinearPCM,
      kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
      4,
      1,
      4,
      channels,
      32,
      0};
}

void PlanarSampleBuffer::fill(const float* interleaved, std::size_t frames) {
  frames_ = frames;
  if (interleaved != nullptr && channels_ == 1) {
    planes_ = interleaved;
    return;
  }
  // Grows to the longest chunk, then stays.
  owned_.resize(frames * channels_);
  float* out = owned_.data();
  if (interleaved == nullptr) {
    std::fill(out, out + frames * channels_, 0.0f);
  } else {
    for (std::uint32_t c = 0; c < channels_; ++c) {
      // With 2 channels and 3 frames, channel 1 of frame 1 is read at 1 * 2 + 1 = 3 and written at
      // 1 * 3 + 1 = 4.
      for (std::size_t f = 0; f < frames; ++f) out[c * frames + f] = interleaved[f * channels_ + c];
    }
  }
  planes_ = out;
}

OSStatus PlanarSampleBuffer::audioBufferList(std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
                                             std::size_t bufferListSize, std::uint32_t,
                                             CMBlockBufferRef* blockBufferOut) const {
  const std::size_t needed = audioBufferListSize(channels_);
  if (bufferListSizeNeededOut != nullptr) *bufferListSizeNeededOut = needed;
  // A null list asks for the size alone: no block buffer reference is handed out.
  if (bufferListOut == nullptr) return noErr;
  if (bufferListSize < needed) return kCMSampleBufferError_ArrayTooSmall;
  bufferListOut->mNumberBuffers = channels_;
  AudioBuffer* buffers = bufferListOut->mBuffers;
  for (std::uint32_t c = 0; c < channels_; ++c) {
    buffers[c] = AudioBuffer{1, static_cast<std::uint32_t>(frames_ * sizeof(float)),
                             const_cast<float*>(planes_) + c * frames_};
  }
  if (blockBufferOut != nullptr) {
    // The caller holds the sample buffer, so the host outlives this step
    // whichever thread lets the last block reference go meanwhile.
    long held = block_.retainCount.load(std::memory_order_acquire);
    // A failed exchange reloads held, so it ends as the count this call replaced; only the step
    // from 0 to 1 retains the host.
    while (!block_.retainCount.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel)) {
    }
    if (held == 0) CFRetain(this);
    *blockBufferOut = &block_;
  }
  return noErr;
}

}  // namespace audio
