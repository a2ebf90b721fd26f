#include "platform/pipewire/graph.h"

#include "platform/pipewire/client_loop.h"
#include "platform/pipewire/library.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
// client alone. The session manager answers a configured default with its
// own choice a moment later, so once a default changes, the metadata is
// bound again, which tells every property it holds, this long after.
// Without it PipewireAloneCapture.OskeltFollowsANewOutputMadeTheDefault, on
// PipeWire with pipewire-pulse, stayed on the old output 4 times in 40.
constexpr long rereadNs = 250'000'000;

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
      (std::strcmp(mediaClass, "Audio/Sink") == 0 || std::strncmp(mediaClass, "Audio/Source", 12) == 0)) {
    bind(id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &nodes_);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0 && mediaClass != nullptr &&
             std::strcmp(mediaClass, "Audio/Device") == 0) {
    bind(id, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, &devices_);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && props != nullptr) {
    const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (name != nullptr && std::strcmp(name, "default") == 0) {
      bind(id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, nullptr);
    }
  }
}

void Graph::removed(std::uint32_t id) {
  const auto bound = std::find_if(bound_.begin(), bound_.end(), [&](const Bound& b) { return b.id == id; });
  if (bound == bound_.end()) return;
  if (bound->into != nullptr) {
    std::erase_if(*bound->into, [&](const RegistryObject& object) { return object.id == id; });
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
      if (info != nullptr && (info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0) {
        static_cast<Bound*>(data)->graph->keep(*static_cast<Bound*>(data), info->props);
      }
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
  RegistryObject object{bound.id, {}};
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
    *known = std::move(object);
  } else {
    bound.into->push_back(std::move(object));
  }
  changed();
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
  if (synced_ && news && listeners_->reread != nullptr) {
    timespec after{0, rereadNs};
    pw_loop_update_timer(client_.loop(), listeners_->reread, &after, nullptr, false);
  }
  if (moved) changed();
}

void Graph::roundTripDone(int seq) {
  if (seq == firstSeq_) {
    secondSeq_ = pw_core_sync(client_.core(), PW_ID_CORE, firstSeq_);
  } else if (seq == secondSeq_ && !synced_) {
    synced_ = true;
    listener_.graphChanged();
  }
}

void Graph::changed() {
  if (synced_) listener_.graphChanged();
}

audio::ServerSnapshot Graph::snapshot() const { return snapshotOf(nodes_, devices_, defaultSink_, defaultSource_); }

}  // namespace pipewire
