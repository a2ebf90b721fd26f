// Which back end serves, chosen once at start-up from an ordered list.
// OSKELT_PINDREL_AUDIO_PATH forces one:
//   auto      PipeWire where it carries the machine's audio (its graph holds
//             an output or an input); the pulse protocol anywhere else:
//             PulseAudio, a PipeWire that only shares screens beside it, a
//             PipeWire whose own socket cannot be reached (a sandbox may
//             offer the pulse socket alone), a machine without libpipewire.
//             The default, and for any value not listed.
//   pulse     the pulse protocol, on either server
//   pipewire  PipeWire's own protocol, or none
#pragma once

#include <memory>

#include "platform/recording.h"

namespace audio {

enum class AudioPath { automatic, pulse, pipewire };

AudioPath audioPathFromEnvironment();

struct BackEnds {
  ServerOpener pipewire = nullptr;
  ServerOpener pulse = nullptr;
};

// The server of the first back end that can serve, or why none can (the
// pulse protocol's reason, where both were tried).
Result<std::shared_ptr<AudioServer>, Failure> openChosenServer(AudioPath path, const BackEnds& backEnds,
                                                               const char* clientName);

}  // namespace audio
