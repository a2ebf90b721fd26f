/*
 * Reads the wanted path from the environment and opens the back end it names; the automatic path
 * tries PipeWire first and pulse after it.
 */
#include "platform/server_choice.h"

#include <cstdlib>
#include <string_view>

namespace audio {

namespace {

// The lock is held while the snapshot is taken. A failed snapshot counts as no audio, so the
// automatic choice goes on to pulse.
bool carriesAudio(AudioServer& server) {
  AudioServer::Lock lock(server);
  const Result<ServerSnapshot, Failure> snapshot = server.snapshot();
  return snapshot.ok() && (!snapshot.value().sinks.empty() || !snapshot.value().sources.empty());
}

}  // namespace

AudioPath audioPathFromEnvironment() {
  const char* chosen = std::getenv("OSKELT_PINDREL_AUDIO_PATH");
  const std::string_view path = chosen != nullptr ? chosen : "";
  if (path == "pulse") return AudioPath::pulse;
  if (path == "pipewire") return AudioPath::pipewire;
  return AudioPath::automatic;
}

Result<std::shared_ptr<AudioServer>, Failure> openChosenServer(AudioPath path, const BackEnds& backEnds,
                                                               const char* clientName) {
  if (path == AudioPath::pulse) return backEnds.pulse(clientName);
  if (path == AudioPath::pipewire) return backEnds.pipewire(clientName);
  Result<std::shared_ptr<AudioServer>, Failure> pipewire = backEnds.pipewire(clientName);
  if (pipewire.ok() && carriesAudio(*pipewire.value())) return pipewire;
  // The PipeWire connection stays open meanwhile, so it can still be returned if pulse fails.
  Result<std::shared_ptr<AudioServer>, Failure> pulse = backEnds.pulse(clientName);
  // A PipeWire with no devices yet is still the one server there is.
  if (!pulse.ok() && pipewire.ok()) return pipewire;
  return pulse;
}

}  // namespace audio
