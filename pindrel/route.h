#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core_audio_types.h"

namespace pindrel {

std::optional<std::uint32_t> uint32Prop(AudioObjectID objectID, AudioObjectPropertySelector selector,
                                        AudioObjectPropertyScope scope);
AudioObjectID defaultOutputDevice();
std::string fourCC(std::uint32_t value);
std::string outputRoute();
// The word for a transport and a data source, each as its four characters
// (empty where the read failed).
std::string routeWord(const std::string& transport, const std::string& source);

// The route word and a line feed on stdout, then status 0.
[[noreturn]] void runRouteAction();

}  // namespace pindrel
