// The pulse back end's server: a connection to a pulse server (PulseAudio,
// or pipewire-pulse where only its socket can be reached) and the record
// sessions on it.
#pragma once

#include <memory>

#include "platform/recording.h"

namespace pulse {

// The server, or why not: libpulse is missing or no server answers.
Result<std::shared_ptr<audio::AudioServer>, Failure> openServer(const char* clientName);

}  // namespace pulse
