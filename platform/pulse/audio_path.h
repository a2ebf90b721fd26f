// Which stream a capture records with. OSKELT_PINDREL_AUDIO_PATH chooses:
//   pulse     the pulse protocol, on either server (the default, and for any
//             value not listed)
//   auto      PipeWire's own streams where PipeWire carries the machine's
//             audio, which spare the server the pulse protocol's
//             translation; the pulse protocol anywhere else, and wherever
//             PipeWire cannot be reached (a sandbox may offer the pulse
//             socket alone)
//   pipewire  PipeWire's own streams, or none
// The pulse protocol stays the default while PipeWire's own streams lose a
// graph cycle now and then on a busy machine, which the pulse protocol's
// server-side buffer absorbs (docs/parent-guide.md, "Which audio server").
#pragma once

namespace pulse {

enum class AudioPath { automatic, pulse, pipewire };

AudioPath audioPathFromEnvironment();

}  // namespace pulse
