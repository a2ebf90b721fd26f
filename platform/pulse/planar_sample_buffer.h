// A chunk of the record stream as a sample buffer: one float plane per
// channel, described as packed non-interleaved float32. One channel is
// already its own plane, and is lent, not copied: such a buffer must be used
// up before the stream's chunk is dropped.
#pragma once

#include <memory>
#include <vector>

#include "platform/sample_buffer.h"

namespace pulse {

struct PlanarSampleBuffer final : CMSampleBufferObject {
  // frames × channels interleaved floats, or nullptr for a hole of silence.
  PlanarSampleBuffer(const float* interleaved, std::size_t frames, std::uint32_t channels, double sampleRate);

  bool isValid() const override { return true; }
  CMItemCount numSamples() const override { return static_cast<CMItemCount>(frames); }
  CMFormatDescriptionRef formatDescription() const override { return description; }
  OSStatus audioBufferList(std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
                           std::size_t bufferListSize, std::uint32_t flags,
                           CMBlockBufferRef* blockBufferOut) const override;
  ~PlanarSampleBuffer() override { CFRelease(description); }

  const std::size_t frames;
  const std::uint32_t channels;
  const std::shared_ptr<std::vector<float>> owned;  // none when the one plane is lent
  const float* const planes;                        // channels × frames floats
  CMFormatDescriptionObject* const description;
};

}  // namespace pulse
