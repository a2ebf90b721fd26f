// The params of a device that say which port plays (its Profile, EnumRoute
// and Route), read from the pods its proxy hands on with the fields
// pipewire-pulse cannot do without.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipewire/registry_snapshot.h"

struct spa_pod;

namespace pipewire {

// The params that say which port plays, as pipewire-pulse reads them.
bool portParam(std::uint32_t id);

struct ProfileParam {
  std::uint32_t index = 0;
  std::string name;
};
std::optional<ProfileParam> profileOf(const spa_pod* param);
// A Route or an EnumRoute (id says which).
std::optional<RouteParam> routeOf(std::uint32_t id, const spa_pod* param);
// The device's Routes or its EnumRoutes.
std::vector<RouteParam>& routesOf(DeviceParams& params, std::uint32_t id);

}  // namespace pipewire
