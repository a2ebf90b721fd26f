#include "pindrel/route.h"

#include <unistd.h>

namespace pindrel {
std::optional<std::uint32_t> uint32Prop(AudioObjectID, AudioObjectPropertySelector, AudioObjectPropertyScope) { return std::nullopt; }
AudioObjectID defaultOutputDevice() { return 0; }
std::string fourCC(std::uint32_t) { return {}; }
std::string outputRoute() { return "unknown"; }
void runRouteAction() { _exit(0); }
}  // namespace pindrel
