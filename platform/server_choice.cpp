#include "platform/server_choice.h"

#include <cstdlib>
#include <string_view>

namespace audio {

namespace {

bool carriesAudio(AudioServer& server) {
  AudioServer::Lock lock(server);
  StreamFailure ignored;
  const std::optional<ServerSnapshot> snapshot = server.snapshot(&ignored);
  return snapshot && (!snapshot->sinks.empty() || !snapshot->sources.empty());
}

}  // namespace

AudioPath audioPathFromEnvironment() {
  const char* chosen = std::getenv("OSKELT_PINDREL_AUDIO_PATH");
  const std::string_view path = chosen != nullptr ? chosen : "";
  if (path == "pulse") return AudioPath::pulse;
  if (path == "pipewire") return AudioPath::pipewire;
  return AudioPath::automatic;
}

std::shared_ptr<AudioServer> openChosenServer(AudioPath path, const BackEnds& backEnds, const char* clientName,
                                              StreamFailure* failure) {
  if (path == AudioPath::pulse) return backEnds.pulse(clientName, failure);
  if (path == AudioPath::pipewire) return backEnds.pipewire(clientName, failure);
  StreamFailure pipewireFailure;
  std::shared_ptr<AudioServer> pipewire = backEnds.pipewire(clientName, &pipewireFailure);
  if (pipewire && carriesAudio(*pipewire)) return pipewire;
  if (std::shared_ptr<AudioServer> pulse = backEnds.pulse(clientName, failure)) return pulse;
  // A PipeWire with no devices yet is still the one server there is.
  return pipewire;
}

}  // namespace audio
