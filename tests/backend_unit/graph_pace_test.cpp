// The fragment a pulse-protocol capture asks for: the owner's on PulseAudio,
// never less than the graph's largest quantum on pipewire-pulse, which turns
// it into the latency the whole graph runs at.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/pulse/graph_pace.h"

namespace {

struct Case {
  const char* what;
  pa_sample_spec spec;
  std::uint32_t wanted;
  bool onPipewire;
  std::uint32_t graphRate;
  std::uint32_t asked;
};

constexpr pa_sample_spec mono16k{PA_SAMPLE_FLOAT32NE, 16000, 1};
constexpr pa_sample_spec stereo48k{PA_SAMPLE_FLOAT32NE, 48000, 2};
constexpr pa_sample_spec s16mono16k{PA_SAMPLE_S16LE, 16000, 1};

TEST(FragmentToAsk, TakesTheGraphsPaceOnPipewireAndTheOwnersOnPulseAudio) {
  const Case cases[] = {
      {"PulseAudio: the owner's 30 ms", mono16k, 480 * 4, false, 44100, 480 * 4},
      // 2048 frames at 48 kHz are 682.67 at 16 kHz: 682 would be 2046 at
      // the graph's rate, which PipeWire rounds down to 1024.
      {"pipewire-pulse, 16 kHz from a 48 kHz graph", mono16k, 480 * 4, true, 48000, 683 * 4},
      {"pipewire-pulse, at the graph's own rate", stereo48k, 480 * 8, true, 48000, 2048 * 8},
      {"pipewire-pulse, a 44.1 kHz graph", mono16k, 480 * 4, true, 44100, 744 * 4},
      {"pipewire-pulse, a server that tells no rate", mono16k, 480 * 4, true, 0, 683 * 4},
      {"pipewire-pulse, an owner that wants more keeps it", s16mono16k, 3200, true, 48000, 3200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pulse::fragmentToAsk(c.spec, c.wanted, c.onPipewire, c.graphRate), c.asked) << c.what;
  }
}

}  // namespace
