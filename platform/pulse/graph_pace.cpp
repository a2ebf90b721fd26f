#include "platform/pulse/graph_pace.h"

#include <algorithm>

namespace pulse {

namespace {

constexpr std::uint64_t largestDefaultQuantum = 2048;
constexpr std::uint32_t usualGraphRate = 48000;

}  // namespace

std::uint32_t fragmentToAsk(const pa_sample_spec& spec, std::uint32_t fragmentBytes, bool onPipewire,
                            std::uint32_t graphRate) {
  if (!onPipewire) return fragmentBytes;
  const std::uint64_t rate = graphRate != 0 ? graphRate : usualGraphRate;
  // Rounded up: pipewire-pulse rounds the latency down to a power of two, and
  // one frame short of the quantum would halve it.
  const std::uint64_t frames = (largestDefaultQuantum * spec.rate + rate - 1) / rate;
  const std::uint64_t bytes = frames * pa_frame_size(&spec);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(fragmentBytes, bytes));
}

}  // namespace pulse
