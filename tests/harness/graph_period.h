// The period at which the server wakes to render a sink while a recorder
// records: what decides how often every stream of the graph runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "private_server.h"

namespace fixture {

struct PeriodReading {
  std::optional<double> ms;  // median over the span
  std::string why;           // when there is none
};

// PipeWire: the driver's period from pw-profiler (its fourth column, in us),
// the driver being the sink's node. PulseAudio: the sink's configured latency
// from `pactl list sinks`, which a null sink renders as one block a wake-up.
PeriodReading samplePeriod(const PrivateServer& server, const std::string& sink,
                           std::chrono::milliseconds span);

}  // namespace fixture
