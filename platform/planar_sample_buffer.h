// A chunk of the record stream as a sample buffer: one float plane per
// channel, described as packed non-interleaved float32. One channel is
// already its own plane, and is lent, not copied: such a buffer must be used
// up before the stream's chunk is dropped. The block buffer it hands out
// retains it, and so its planes.
#pragma once

#include <vector>

#include "platform/sample_buffer.h"

namespace audio {

struct PlanarSampleBuffer final : CMSampleBufferObject {
  // frames × channels interleaved floats, or nullptr for a hole of silence.
  PlanarSampleBuffer(const float* interleaved, std::size_t frames, std::uint32_t channels, double sampleRate);

  bool isValid() const override { return true; }
  CMItemCount numSamples() const override { return static_cast<CMItemCount>(frames); }
  CMFormatDescriptionRef formatDescription() const override { return description.get(); }
  OSStatus audioBufferList(std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
                           std::size_t bufferListSize, std::uint32_t flags,
                           CMBlockBufferRef* blockBufferOut) const override;

  const std::size_t frames;
  const std::uint32_t channels;
  const std::vector<float> owned;  // empty when the one plane is lent
  const float* const planes;       // channels × frames floats
  const CFReference<CMFormatDescriptionObject> description;
};

}  // namespace audio
