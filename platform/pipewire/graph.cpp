#include "platform/pipewire/graph.h"

#include "platform/pipewire/client_loop.h"
#include "platform/pipewire/library.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/param.h>
// 0.3.19 (Debian 11) keeps a profile's and a route's keys in param.h.
#if __has_include(<spa/param/route.h>)
#include <spa/param/profile.h>
#include <spa/param/route.h>
#endif
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <spa/utils/json.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace pipewire {

std::string defaultNodeName(const char* value) {
  if (value == nullptr) return {};
  spa_json top;
  spa_json object;
  spa_json_init(&top, value, std::strlen(value));
  if (spa_json_enter_object(&top, &object) <= 0) return {};
  char key[64];
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    if (std::strcmp(key, "name") == 0) {
      char name[1024];
      return spa_json_get_string(&object, name, sizeof name) > 0 ? std::string(name) : std::string();
    }
    const char* skipped = nullptr;
    if (spa_json_next(&object, &skipped) <= 0) break;
  }
  return {};
}

struct Graph::Bound {
  Graph* graph = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  std::vector<RegistryObject>* into = nullptr;  // none for the metadata
  std::uint32_t id = 0;
  pw_node_events nodeEvents{};
  pw_device_events deviceEvents{};
  pw_metadata_events metadataEvents{};
  // A device's params being read: the flags each was last told with, the
  // reading asked for each, and what has come of it.
  std::map<std::uint32_t, std::uint32_t> paramFlags;
  std::map<std::uint32_t, int> paramSeqs;
  DeviceParams pending;
};

struct Graph::Listeners {
  spa_hook core{};
  spa_hook registry{};
  pw_core_events coreEvents{};
  pw_registry_events registryEvents{};
  spa_source* reread = nullptr;
};

namespace {

// PipeWire's metadata module tells a binding of the session manager's
// changes only while no other client's binding of the same metadata waits
// for the session manager's answer (0.3.65 to 1.6): a change made while
// pw-metadata, pipewire-pulse or any client binds "default" reaches that
// client alone. A binding of our own is always told every property the
// metadata holds. So the metadata is bound again this long after anything
// that may have hidden a change:
// - a default changed: the session manager answers a configured default
//   with its own choice a moment later;
// - the node a default names went: the session manager chooses another;
// - a client came or went: it may have bound the metadata meanwhile.
// Without the first two, PipewireAloneCapture.OskeltFollowsANewOutputMadeTheDefault,
// on PipeWire with pipewire-pulse, stayed on the old output 4 times in 40;
// without the third, on PipeWire alone and two busy cores, 2 times in 32,
// while its test read the metadata with pw-metadata every 50 ms.
constexpr long rereadNs = 250'000'000;

// The params that say which port plays, as pipewire-pulse reads them.
bool portParam(std::uint32_t id) {
  return id == SPA_PARAM_Profile || id == SPA_PARAM_EnumRoute || id == SPA_PARAM_Route;
}

std::optional<std::int32_t> intOf(const spa_pod* object, std::uint32_t key) {
  const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
  std::int32_t value = 0;
  if (prop == nullptr || spa_pod_get_int(&prop->value, &value) < 0) return std::nullopt;
  return value;
}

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
    if (spa_pod_parser_get_string(&parser, &key) < 0 || spa_pod_parser_get_string(&parser, &value) < 0) break;
    if (key != nullptr && value != nullptr && std::strcmp(key, "port.type") == 0) return value;
  }
  return {};
}

// A Route or an EnumRoute, with the fields pipewire-pulse cannot do without.
std::optional<RouteParam> routeOf(std::uint32_t id, const spa_pod* param) {
  if (!spa_pod_is_object_type(param, SPA_TYPE_OBJECT_ParamRoute)) return std::nullopt;
  RouteParam route;
  const std::optional<std::int32_t> index = intOf(param, SPA_PARAM_ROUTE_index);
  const std::optional<std::uint32_t> direction = idValueOf(param, SPA_PARAM_ROUTE_direction);
  const std::optional<std::int32_t> device = intOf(param, SPA_PARAM_ROUTE_device);
  const std::optional<std::string> name = stringOf(param, SPA_PARAM_ROUTE_name);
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

std::vector<RouteParam>& routesOf(DeviceParams& params, std::uint32_t id) {
  return id == SPA_PARAM_Route ? params.routes : params.enumRoutes;
}

}  // namespace

Result<std::unique_ptr<Graph>, int> Graph::watch(const Library& lib, ClientLoop& client, Listener& listener) {
  std::unique_ptr<Graph> graph(new Graph(lib, client, listener));
  errno = 0;
  if (!graph->listen()) return Result<std::unique_ptr<Graph>, int>::failure(errno != 0 ? errno : EIO);
  return Result<std::unique_ptr<Graph>, int>::success(std::move(graph));
}

Graph::Graph(const Library& lib, ClientLoop& client, Listener& listener)
    : lib_(lib), client_(client), listener_(listener), listeners_(std::make_unique<Listeners>()) {}

Graph::~Graph() {
  if (listeners_->reread != nullptr) pw_loop_destroy_source(client_.loop(), listeners_->reread);
  for (Bound& bound : bound_) {
    spa_hook_remove(&bound.listener);
    lib_.pw_proxy_destroy(bound.proxy);
  }
  if (registry_ != nullptr) {
    spa_hook_remove(&listeners_->registry);
    lib_.pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  if (listeners_->core.link.next != nullptr) spa_hook_remove(&listeners_->core);
}

bool Graph::listen() {
  Listeners& l = *listeners_;
  l.coreEvents.version = PW_VERSION_CORE_EVENTS;
  l.coreEvents.done = [](void* self, std::uint32_t id, int seq) {
    if (id == PW_ID_CORE) static_cast<Graph*>(self)->roundTripDone(seq);
  };
  l.coreEvents.error = [](void* self, std::uint32_t id, int, int res, const char* message) {
    // Only a broken connection ends the graph. The server also reports on
    // the core what it refused of a proxy it had already destroyed ("unknown
    // resource", as when the session manager destroys a stream whose node
    // went): the connection stands, and every stream on it would go with a
    // reconnection. A refused bind is one object less.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    static_cast<Graph*>(self)->listener_.graphLost(
        -res, std::string("the PipeWire server: ") +
                  (message != nullptr && *message != '\0' ? message : std::strerror(-res)));
  };
  pw_core_add_listener(client_.core(), &l.core, &l.coreEvents, this);
  registry_ = pw_core_get_registry(client_.core(), PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) return false;
  l.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
  l.registryEvents.global = [](void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                               const spa_dict* props) { static_cast<Graph*>(self)->global(id, type, props); };
  l.registryEvents.global_remove = [](void* self, std::uint32_t id) { static_cast<Graph*>(self)->removed(id); };
  pw_registry_add_listener(registry_, &l.registry, &l.registryEvents, this);
  l.reread = pw_loop_add_timer(
      client_.loop(), [](void* self, std::uint64_t) { static_cast<Graph*>(self)->rereadDefaults(); }, this);
  firstSeq_ = pw_core_sync(client_.core(), PW_ID_CORE, 0);
  return true;
}

void Graph::rereadDefaults() {
  rereadArmed_ = false;
  if (rereadAgain_) {
    rereadAgain_ = false;
    armReread();
  }
  const auto metadata = std::find_if(bound_.begin(), bound_.end(), [](const Bound& b) { return b.into == nullptr; });
  if (metadata == bound_.end()) return;
  const std::uint32_t id = metadata->id;
  spa_hook_remove(&metadata->listener);
  lib_.pw_proxy_destroy(metadata->proxy);
  bound_.erase(metadata);
  // A new binding is told every property the metadata holds now.
  bind(id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, nullptr);
}

void Graph::global(std::uint32_t id, const char* type, const spa_dict* props) {
  const char* mediaClass = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
  // Devices and virtual devices, never another client's stream.
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && mediaClass != nullptr &&
      (std::strcmp(mediaClass, "Audio/Sink") == 0 || std::strcmp(mediaClass, "Audio/Duplex") == 0 ||
       std::strncmp(mediaClass, "Audio/Source", 12) == 0)) {
    bind(id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &nodes_);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0 && mediaClass != nullptr &&
             std::strcmp(mediaClass, "Audio/Device") == 0) {
    bind(id, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, &devices_);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    clients_.push_back(id);
    armReread();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && props != nullptr) {
    const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (name != nullptr && std::strcmp(name, "default") == 0) {
      bind(id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, nullptr);
    }
  }
}

void Graph::removed(std::uint32_t id) {
  const auto client = std::find(clients_.begin(), clients_.end(), id);
  if (client != clients_.end()) {
    clients_.erase(client);
    armReread();
    return;
  }
  const auto bound = std::find_if(bound_.begin(), bound_.end(), [&](const Bound& b) { return b.id == id; });
  if (bound == bound_.end()) return;
  if (bound->into != nullptr) {
    const auto object = std::find_if(bound->into->begin(), bound->into->end(),
                                     [&](const RegistryObject& o) { return o.id == id; });
    if (object != bound->into->end()) {
      // A default that goes is replaced by the session manager's next
      // choice, which the metadata may not tell (above): it is read again.
      const auto name = object->props.find(PW_KEY_NODE_NAME);
      if (name != object->props.end() && (name->second == defaultSink_ || name->second == defaultSource_)) {
        armReread();
      }
      bound->into->erase(object);
    }
  } else {
    // The session manager went with its metadata: no default until it comes back.
    defaultSink_.clear();
    defaultSource_.clear();
  }
  spa_hook_remove(&bound->listener);
  lib_.pw_proxy_destroy(bound->proxy);
  bound_.erase(bound);
  changed();
}

void Graph::bind(std::uint32_t id, const char* type, std::uint32_t version, std::vector<RegistryObject>* into) {
  auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, version, 0));
  if (proxy == nullptr) return;
  Bound& bound = bound_.emplace_back();
  bound.graph = this;
  bound.proxy = proxy;
  bound.into = into;
  bound.id = id;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    bound.nodeEvents.version = PW_VERSION_NODE_EVENTS;
    bound.nodeEvents.info = [](void* data, const pw_node_info* info) {
      // An info that did not change the properties carries none of them.
      if (info != nullptr && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) {
        static_cast<Bound*>(data)->graph->keep(*static_cast<Bound*>(data), info->props);
      }
    };
    pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), &bound.listener, &bound.nodeEvents, &bound);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
    bound.deviceEvents.version = PW_VERSION_DEVICE_EVENTS;
    bound.deviceEvents.info = [](void* data, const pw_device_info* info) {
      auto& device = *static_cast<Bound*>(data);
      if (info != nullptr && (info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0) {
        device.graph->keep(device, info->props);
      }
      if (info != nullptr && (info->change_mask & PW_DEVICE_CHANGE_MASK_PARAMS) != 0) {
        device.graph->deviceParamsChanged(device, info->params, info->n_params);
      }
    };
    bound.deviceEvents.param = [](void* data, int seq, std::uint32_t paramId, std::uint32_t, std::uint32_t,
                                  const spa_pod* param) {
      static_cast<Bound*>(data)->graph->deviceParam(*static_cast<Bound*>(data), seq, paramId, param);
    };
    pw_device_add_listener(reinterpret_cast<pw_device*>(proxy), &bound.listener, &bound.deviceEvents, &bound);
  } else {
    bound.metadataEvents.version = PW_VERSION_METADATA_EVENTS;
    bound.metadataEvents.property = [](void* data, std::uint32_t subject, const char* key, const char*,
                                       const char* value) {
      static_cast<Bound*>(data)->graph->defaultNamed(subject, key, value);
      return 0;
    };
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(proxy), &bound.listener, &bound.metadataEvents, &bound);
  }
}

void Graph::keep(const Bound& bound, const spa_dict* props) {
  RegistryObject object{bound.id, {}, {}};
  if (props != nullptr) {
    const spa_dict_item* item = nullptr;
    spa_dict_for_each(item, props) object.props[item->key] = item->value != nullptr ? item->value : "";
  }
  // A later info of the same object replaces the earlier one; one that
  // changed nothing (a node's state, its params) is no change of the graph.
  auto known = std::find_if(bound.into->begin(), bound.into->end(),
                            [&](const RegistryObject& o) { return o.id == bound.id; });
  if (known != bound.into->end()) {
    if (props == nullptr || known->props == object.props) return;
    object.params = std::move(known->params);
    *known = std::move(object);
  } else {
    bound.into->push_back(std::move(object));
  }
  changed();
}

// A param whose flags changed was changed: it is read again whole, and what
// comes replaces the old only once all of it has come (pipewire-pulse does
// the same), so that a change of the active route is followed.
void Graph::deviceParamsChanged(Bound& bound, const spa_param_info* params, std::uint32_t count) {
  bool asked = false;
  for (std::uint32_t i = 0; params != nullptr && i < count; ++i) {
    const std::uint32_t id = params[i].id;
    if (!portParam(id)) continue;
    const auto known = bound.paramFlags.find(id);
    if (known != bound.paramFlags.end() && known->second == params[i].flags) continue;
    bound.paramFlags[id] = params[i].flags;
    if (id == SPA_PARAM_Profile) {
      bound.pending.profile.reset();
      bound.pending.profileName.clear();
    } else {
      routesOf(bound.pending, id).clear();
    }
    // One that cannot be read has no value: the reading that is asked for
    // none comes back empty. The params come with the request's sequence
    // number where the proxy returns one, as pipewire-pulse matches them.
    int seq = nextParamSeq_++;
    if ((params[i].flags & SPA_PARAM_INFO_READ) != 0) {
      const int res =
          pw_device_enum_params(reinterpret_cast<pw_device*>(bound.proxy), seq, id, 0, UINT32_MAX, nullptr);
      if (SPA_RESULT_IS_ASYNC(res)) seq = res;
    }
    bound.paramSeqs[id] = seq;
    asked = true;
  }
  if (asked) paramsSeq_ = pw_core_sync(client_.core(), PW_ID_CORE, 0);
}

void Graph::deviceParam(Bound& bound, int seq, std::uint32_t id, const spa_pod* param) {
  const auto asked = bound.paramSeqs.find(id);
  if (param == nullptr || asked == bound.paramSeqs.end() || asked->second != seq) return;
  if (id == SPA_PARAM_Profile) {
    if (!spa_pod_is_object_type(param, SPA_TYPE_OBJECT_ParamProfile)) return;
    const std::optional<std::int32_t> index = intOf(param, SPA_PARAM_PROFILE_index);
    if (!index) return;
    bound.pending.profile = static_cast<std::uint32_t>(*index);
    bound.pending.profileName = stringOf(param, SPA_PARAM_PROFILE_name).value_or("");
  } else if (std::optional<RouteParam> route = routeOf(id, param)) {
    routesOf(bound.pending, id).push_back(std::move(*route));
  }
}

void Graph::paramsRead() {
  bool news = false;
  for (Bound& bound : bound_) {
    if (bound.paramSeqs.empty() || bound.into == nullptr) continue;
    const auto object = std::find_if(bound.into->begin(), bound.into->end(),
                                     [&](const RegistryObject& o) { return o.id == bound.id; });
    if (object == bound.into->end()) continue;
    DeviceParams& now = object->params;
    const DeviceParams before = now;
    for (const auto& [id, seq] : bound.paramSeqs) {
      if (id == SPA_PARAM_Profile) {
        now.profile = bound.pending.profile;
        now.profileName = bound.pending.profileName;
      } else {
        routesOf(now, id) = std::move(routesOf(bound.pending, id));
        routesOf(bound.pending, id).clear();
      }
    }
    bound.paramSeqs.clear();
    news = news || now != before;
  }
  if (news) changed();
}

// What the session manager chose: default.audio.sink and .source (the user's
// configured choice, where one is there, is among the candidates it chose from).
void Graph::defaultNamed(std::uint32_t subject, const char* key, const char* value) {
  if (subject != PW_ID_CORE) return;
  // A null key clears every property.
  const bool all = key == nullptr;
  const std::string sink = all || std::strcmp(key, "default.audio.sink") != 0 ? defaultSink_ : defaultNodeName(value);
  const std::string source =
      all || std::strcmp(key, "default.audio.source") != 0 ? defaultSource_ : defaultNodeName(value);
  const bool moved = all ? !defaultSink_.empty() || !defaultSource_.empty()
                         : sink != defaultSink_ || source != defaultSource_;
  if (all) {
    defaultSink_.clear();
    defaultSource_.clear();
  } else {
    defaultSink_ = sink;
    defaultSource_ = source;
  }
  // Any default that the user or the session manager changes, the
  // configured ones included: what follows from it is read again whole. A
  // reading again that finds nothing new asks for none.
  bool news = all;
  if (!all && std::strncmp(key, "default.", 8) == 0) {
    const std::string now = value != nullptr ? value : "";
    const auto known = defaultValues_.find(key);
    news = known == defaultValues_.end() || known->second != now;
    defaultValues_[key] = now;
  }
  if (all) defaultValues_.clear();
  if (news) armReread();
  if (moved) changed();
}

void Graph::roundTripDone(int seq) {
  if (seq == paramsSeq_) {
    paramsSeq_ = -1;
    paramsRead();
  }
  if (seq == firstSeq_) {
    secondSeq_ = pw_core_sync(client_.core(), PW_ID_CORE, firstSeq_);
  } else if (seq == secondSeq_) {
    secondDone_ = true;
  }
  // Synced once the devices' params asked for by then have come too.
  if (secondDone_ && paramsSeq_ == -1 && !synced_) {
    synced_ = true;
    listener_.graphChanged();
  }
}

// At most this long after what asked for it, however often that comes; what
// comes while armed asks for one more reading after it.
void Graph::armReread() {
  if (!synced_ || listeners_->reread == nullptr) return;
  if (rereadArmed_) {
    rereadAgain_ = true;
    return;
  }
  rereadArmed_ = true;
  timespec after{0, rereadNs};
  pw_loop_update_timer(client_.loop(), listeners_->reread, &after, nullptr, false);
}

void Graph::changed() {
  if (synced_) listener_.graphChanged();
}

audio::ServerSnapshot Graph::snapshot() const { return snapshotOf(nodes_, devices_, defaultSink_, defaultSource_); }

}  // namespace pipewire
