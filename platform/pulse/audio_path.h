// Which stream a capture records with. OSKELT_PINDREL_AUDIO_PATH chooses:
//   pulse     the pulse protocol, on either server (the default, and for any
//             value not listed)
//   auto      PipeWire's own streams where PipeWire carries the machine's
//             audio, which spare the server the pulse protocol's
//             translation; the pulse protocol anywhere else, and wherever
//             PipeWire cannot be reached (a sandbox may offer the pulse
//             socket alone)
//   pipewire  PipeWire's own streams, or none
// The pulse protocol stays the default: on a busy machine a capture node that
// misses a cycle of PipeWire's graph loses it, and PipeWire's own stream is a
// node of the program's, missing cycles at moments pipewire-pulse's node
// does not (docs/parent-guide.md, "Which audio server").
#pragma once

namespace pulse {

enum class AudioPath { automatic, pulse, pipewire };

AudioPath audioPathFromEnvironment();

}  // namespace pulse
