#include "platform/planar_sample_buffer.h"

namespace audio {

namespace {

struct PlaneBlockBuffer final : CMBlockBufferObject {
  explicit PlaneBlockBuffer(CFReference<const PlanarSampleBuffer> buffer) : sampleBuffer(std::move(buffer)) {}
  const CFReference<const PlanarSampleBuffer> sampleBuffer;
};

bool lends(const float* interleaved, std::uint32_t channels) { return interleaved != nullptr && channels == 1; }

std::vector<float> planesOf(const float* interleaved, std::size_t frames, std::uint32_t channels) {
  if (lends(interleaved, channels)) return {};
  std::vector<float> planes(frames * channels, 0.0f);
  if (interleaved != nullptr) {
    float* out = planes.data();
    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::size_t f = 0; f < frames; ++f) out[c * frames + f] = interleaved[f * channels + c];
    }
  }
  return planes;
}

}  // namespace

PlanarSampleBuffer::PlanarSampleBuffer(const float* interleaved, std::size_t frameCount, std::uint32_t channelCount,
                                       double sampleRate)
    : frames(frameCount),
      channels(channelCount),
      owned(planesOf(interleaved, frameCount, channelCount)),
      planes(lends(interleaved, channelCount) ? interleaved : owned.data()),
      description(new CMFormatDescriptionObject) {
  description->streamDescription = AudioStreamBasicDescription{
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

OSStatus PlanarSampleBuffer::audioBufferList(std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
                                             std::size_t bufferListSize, std::uint32_t,
                                             CMBlockBufferRef* blockBufferOut) const {
  const std::size_t needed = audioBufferListSize(channels);
  if (bufferListSizeNeededOut != nullptr) *bufferListSizeNeededOut = needed;
  if (bufferListOut == nullptr) return noErr;
  if (bufferListSize < needed) return kCMSampleBufferError_ArrayTooSmall;
  bufferListOut->mNumberBuffers = channels;
  AudioBuffer* buffers = bufferListOut->mBuffers;
  for (std::uint32_t c = 0; c < channels; ++c) {
    buffers[c] = AudioBuffer{1, static_cast<std::uint32_t>(frames * sizeof(float)),
                             const_cast<float*>(planes) + c * frames};
  }
  if (blockBufferOut != nullptr) {
    *blockBufferOut = new PlaneBlockBuffer(CFReference<const PlanarSampleBuffer>::retaining(this));
  }
  return noErr;
}

}  // namespace audio
