// Which stream a capture records with. Where PipeWire carries the machine's
// audio, its own streams spare the server the pulse protocol's translation;
// anywhere else, and wherever PipeWire cannot be reached (a sandbox may offer
// the pulse socket alone), the pulse protocol serves. OSKELT_PINDREL_AUDIO_PATH
// forces it: "pulse", "pipewire", or "auto" (the default; anything else too).
#pragma once

namespace pulse {

enum class AudioPath { automatic, pulse, pipewire };

AudioPath audioPathFromEnvironment();

}  // namespace pulse
