// The PipeWire back end's server: the process's one connection, its graph,
// and the captures on it. When the connection breaks, every capture is told,
// and the connection is made again 300 ms apart, on the same loop; the
// captures choose again once the new graph is synced.
#pragma once

#include <memory>

#include "platform/recording.h"

namespace pipewire {

// nullptr with failure set where libpipewire is missing or no PipeWire
// server answers.
std::shared_ptr<audio::AudioServer> openServer(const char* clientName, audio::StreamFailure* failure);

}  // namespace pipewire
