// What a parent that stops reading for a while gets: nothing lost for a
// minute. The PCM it has not taken waits in the program, at most a minute of
// it and at most 64 MiB; past that the oldest gives way to silence.
#pragma once

#include <cstddef>

namespace common {

constexpr double pausedReaderSeconds = 60;
constexpr std::size_t pausedReaderMaxBytes = std::size_t{64} << 20;

// From now on the PCM on stdout, s16 mono at sampleRate, waits for a reader
// that pauses. Call before the threads that write start.
void keepPcmWhileReaderPauses(double sampleRate);

}  // namespace common
