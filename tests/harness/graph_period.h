// The pace PipeWire runs its audio graph at, as its profiler reports it.
#pragma once

#include <chrono>
#include <optional>

namespace fixture {

class PrivateServer;

// The median quantum, in milliseconds, that the graph's drivers ran at over
// the next `window`; nothing when no driver ran (an idle graph, or no
// pw-profiler). PipeWire only.
std::optional<double> graphPeriodMs(const PrivateServer& server, std::chrono::milliseconds window);

}  // namespace fixture
