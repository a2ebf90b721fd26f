// Which stream a capture records with. OSKELT_PINDREL_AUDIO_PATH chooses:
//   auto      PipeWire's own streams where PipeWire carries the machine's
//             audio, which spare the server the pulse protocol's
//             translation; the pulse protocol anywhere else, and wherever
//             PipeWire cannot be reached (a sandbox may offer the pulse
//             socket alone). The default, and for any value not listed.
//   pulse     the pulse protocol, on either server
//   pipewire  PipeWire's own streams, or none
#pragma once

namespace pulse {

enum class AudioPath { automatic, pulse, pipewire };

AudioPath audioPathFromEnvironment();

}  // namespace pulse
