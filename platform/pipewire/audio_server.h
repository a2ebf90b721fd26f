// The PipeWire back end's server: the process's one connection, its graph,
// and the captures on it. When the connection breaks, every capture is told,
// and the connection is made again a retry apart (recording_loop.h), on the
// same loop; the captures choose again once the new graph is synced.
#pragma once

#include <memory>

#include "platform/recording.h"

namespace pipewire {

// The server, or why not: libpipewire is missing or no PipeWire server answers.
Result<std::shared_ptr<audio::AudioServer>, Failure> openServer(const char* clientName);

}  // namespace pipewire
