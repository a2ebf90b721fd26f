// The pulse back end's server: a connection to a pulse server (PulseAudio,
// or pipewire-pulse where only its socket can be reached) and the record
// sessions on it.
#pragma once

#include <memory>

#include "platform/recording.h"

namespace pulse {

// nullptr with failure set where libpulse is missing or no server answers.
std::shared_ptr<audio::AudioServer> openServer(const char* clientName, audio::StreamFailure* failure);

}  // namespace pulse
