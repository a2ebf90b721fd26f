/*
 * Turns an environment variable into an AudioPath by exact, case-sensitive comparison, looking it
 * up afresh on each call.
 */
#include "platform/pulse/audio_path.h"

#include <cstdlib>
#include <string_view>

namespace pulse {

AudioPath audioPathFromEnvironment() {
  const char* chosen = std::getenv("OSKELT_PINDREL_AUDIO_PATH");
  const std::string_view path = chosen != nullptr ? chosen : "";
  if (path == "pulse") return AudioPath::pulse;
  if (path == "pipewire") return AudioPath::pipewire;
  return AudioPath::automatic;
}

}  // namespace pulse
