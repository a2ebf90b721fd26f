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
// quantum now and then behind a reader that lags, on a graph that does not
// run at a real-time priority (docs/parent-guide.md, "Which audio server").
#pragma once

namespace pulse {

enum class AudioPath { automatic, pulse, pipewire };

AudioPath audioPathFromEnvironment();

}  // namespace pulse
