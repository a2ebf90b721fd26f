/*
 * Turns spa pods into plain structs that own copies of their strings and lists. The small readers
 * look up one property by key and give an empty result where it is missing or of another type;
 * profileOf() and routeOf() decide from those results whether the whole param is usable. A caller
 * can filter ids with portParam(), parse with routeOf(), and pick the list to change with
 * routesOf().
 */
#include "platform/pipewire/port_params.h"

#include <spa/param/param.h>
// 0.3.19 (Debian 11) keeps a profile's and a route's keys in param.h.
#if __has_include(<spa/param/route.h>)
#include <spa/param/profile.h>
#include <spa/param/route.h>
#endif
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <cstring>

namespace pipewire {

namespace {

std::optional<std::int32_t> intOf(const spa_pod* object, std::uint32_t key) {
  const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
  std::int32_t value = 0;
  if (prop == nullptr || spa_pod_get_int(&prop->value, &value) < 0) return std::nullopt;
  return value;
}

// Ids and ints are different pod types, and spa_pod_get_id() refuses an Int, so a route's
// direction and availability must be read here and its index and device with intOf().
std::optional<std::uint32_t> idValueOf(const spa_pod* object, std::uint32_t key) {
  const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
  std::uint32_t value = 0;
  if (prop == nullptr || spa_pod_get_id(&prop->value, &value) < 0) return std::nullopt;
  return value;
}

std::optional<std::string> stringOf(const spa_pod* object, std::uint32_t key) {
  const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
  const char* value = nullptr;
  if (prop == nullptr || spa_pod_get_string(&prop->value, &value) < 0 || value == nullptr) return std::nullopt;
  return std::string(value);
}

// Reads at most 64 values and drops the rest. A missing property or an array of another type gives
// count 0, hence an empty list, and the uninitialised buffer is not read.
std::vector<std::uint32_t> intsOf(const spa_pod* object, std::uint32_t key) {
  const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
  std::int32_t values[64];
  const std::uint32_t count = prop != nullptr ? spa_pod_copy_array(&prop->value, SPA_TYPE_Int, values, 64) : 0;
  return std::vector<std::uint32_t>(values, values + count);
}

// "port.type" of a route's info: a struct of a count and that many key and value strings.
std::string portTypeOf(const spa_pod* object) {
  const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, SPA_PARAM_ROUTE_info);
  if (prop == nullptr) return {};
  spa_pod_parser parser;
  spa_pod_frame frame;
  std::int32_t count = 0;
  spa_pod_parser_pod(&parser, &prop->value);
  if (spa_pod_parser_push_struct(&parser, &frame) < 0 || spa_pod_parser_get_int(&parser, &count) < 0) return {};
  for (std::int32_t i = 0; i < count; ++i) {
    const char* key = nullptr;
    const char* value = nullptr;
    // The count comes from the pod itself, so the loop also ends when the strings run out before
    // the count is reached.
    if (spa_pod_parser_get_string(&parser, &key) < 0 || spa_pod_parser_get_string(&parser, &value) < 0) break;
    if (key != nullptr && value != nullptr && std::strcmp(key, "port.type") == 0) return value;
  }
  return {};
}

}  // namespace

bool portParam(std::uint32_t id) {
  return id == SPA_PARAM_Profile || id == SPA_PARAM_EnumRoute || id == SPA_PARAM_Route;
}

std::optional<ProfileParam> profileOf(const spa_pod* param) {
  if (!spa_pod_is_object_type(param, SPA_TYPE_OBJECT_ParamProfile)) return std::nullopt;
  const std::optional<std::int32_t> index = intOf(param, SPA_PARAM_PROFILE_index);
  if (!index) return std::nullopt;
  // The index is required, the name is not: a profile without one is kept with an empty name.
  return ProfileParam{static_cast<std::uint32_t>(*index), stringOf(param, SPA_PARAM_PROFILE_name).value_or("")};
}

std::optional<RouteParam> routeOf(std::uint32_t id, const spa_pod* param) {
  if (!spa_pod_is_object_type(param, SPA_TYPE_OBJECT_ParamRoute)) return std::nullopt;
  RouteParam route;
  const std::optional<std::int32_t> index = intOf(param, SPA_PARAM_ROUTE_index);
  const std::optional<std::uint32_t> direction = idValueOf(param, SPA_PARAM_ROUTE_direction);
  const std::optional<std::int32_t> device = intOf(param, SPA_PARAM_ROUTE_device);
  const std::optional<std::string> name = stringOf(param, SPA_PARAM_ROUTE_name);
  // Each kind must carry what activePort() matches on: a Route its device, an EnumRoute its name.
  // A Route without a name still passes, since its name is looked up among the EnumRoutes by
  // index.
  if (!index || !direction || (id == SPA_PARAM_Route && !device) || (id == SPA_PARAM_EnumRoute && !name)) {
    return std::nullopt;
  }
  route.index = static_cast<std::uint32_t>(*index);
  route.direction = *direction;
  if (device) route.device = static_cast<std::uint32_t>(*device);
  route.name = name.value_or("");
  route.available = idValueOf(param, SPA_PARAM_ROUTE_available).value_or(SPA_PARAM_AVAILABILITY_unknown);
  route.portType = portTypeOf(param);
  route.devices = intsOf(param, SPA_PARAM_ROUTE_devices);
  route.profiles = intsOf(param, SPA_PARAM_ROUTE_profiles);
  return route;
}

// Returns a reference into params, so changes to the list change the device. Every id other than
// Route selects enumRoutes, even Profile, so sort out the id first.
std::vector<RouteParam>& routesOf(DeviceParams& params, std::uint32_t id) {
  return id == SPA_PARAM_Route ? params.routes : params.enumRoutes;
}

}  // namespace pipewire
