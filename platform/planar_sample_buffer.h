// A chunk of the record stream as a sample buffer: one float plane per
// channel, described as packed non-interleaved float32. One channel is
// already its own plane, and is lent, not copied: such a buffer must be used
// up before the stream's chunk is dropped. The block buffer it hands out
// lives inside it and retains it, and so its planes.
//
// A stream keeps one and fills it again for each chunk once nobody else
// holds it: its planes, its format description and its block buffer are
// made once, and a steady capture allocates nothing for them.
#pragma once

#include <vector>

#include "platform/sample_buffer.h"

namespace audio {

class PlanarSampleBuffer final : public CMSampleBufferObject {
 public:
  PlanarSampleBuffer(std::uint32_t channels, double sampleRate);

  // frames × channels interleaved floats, or nullptr for a hole of silence.
  // Only while the caller holds the one reference (unused()).
  void fill(const float* interleaved, std::size_t frames);
  bool unused() const { return retainCount.load(std::memory_order_acquire) == 1; }

  bool isValid() const override { return true; }
  CMItemCount numSamples() const override { return static_cast<CMItemCount>(frames_); }
  CMFormatDescriptionRef formatDescription() const override { return description_.get(); }
  OSStatus audioBufferList(std::size_t* bufferListSizeNeededOut, AudioBufferList* bufferListOut,
                           std::size_t bufferListSize, std::uint32_t flags,
                           CMBlockBufferRef* blockBufferOut) const override;

 private:
  // Its references are the host's: the first one handed out retains the
  // host, the last one released lets it go.
  struct PlaneBlockBuffer final : CMBlockBufferObject {
    explicit PlaneBlockBuffer(const PlanarSampleBuffer& buffer) : host(buffer) { retainCount.store(0); }
    void lastReleased() const override { CFRelease(&host); }
    const PlanarSampleBuffer& host;
  };

  const std::uint32_t channels_;
  std::size_t frames_ = 0;
  std::vector<float> owned_;       // the planes, unless the one plane is lent
  const float* planes_ = nullptr;  // channels × frames floats
  const CFReference<CMFormatDescriptionObject> description_;
  mutable PlaneBlockBuffer block_{*this};
};

}  // namespace audio
