// What a record stream of the pulse protocol asks for, so that recording
// never makes the audio graph run faster than it runs without us.
#pragma once

#include "platform/pulse/library.h"

#include <cstdint>

namespace pulse {

// The fragment to ask for, in bytes of spec, where the owner wants
// fragmentBytes at a time. PulseAudio renders the recorded sink at the
// owner's fragment, which is its own compromise between latency and wake-ups.
// pipewire-pulse turns a fragment into its node's latency, and the whole graph
// then runs at the shortest a node asks for: there the fragment is at least
// the graph's largest quantum by default, 2048 frames at graphRate (the
// server's default rate; 48 kHz where it tells none), which no other client
// is held to. It also hands the audio on a fragment at a time, so asking more
// than that would only add latency.
std::uint32_t fragmentToAsk(const pa_sample_spec& spec, std::uint32_t fragmentBytes, bool onPipewire,
                            std::uint32_t graphRate);

}  // namespace pulse
