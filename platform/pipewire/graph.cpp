/*
 * Connects GraphState, which decides what to bind, read and sync, to a live PipeWire connection.
 * Callbacks from the core, the registry and the bound proxies are passed on to the state. The
 * state answers through the Driver overrides below, which turn its requests into protocol calls
 * and one timer. The C callbacks get raw pointers to the Graph or to a Bound, so hooks and event
 * tables live at fixed addresses and are unhooked before what they point at goes.
 */
#include "platform/pipewire/graph.h"

#include "platform/pipewire/client_loop.h"
#include "platform/pipewire/library.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pipewire {

// What one bound global needs for as long as its proxy lives. The library keeps pointers to the
// hook, to the event table and to this struct as callback data, so it must not move. Of the three
// tables, the one for the bound kind is filled.
struct Graph::Bound {
  GraphState* state = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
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

// A graph that fails half-way is dropped here, and its destructor undoes whatever listen() had set
// up.
Result<std::unique_ptr<Graph>, int> Graph::watch(const Library& lib, ClientLoop& client, Listener& listener) {
  std::unique_ptr<Graph> graph(new Graph(lib, client, listener));
  // Cleared so that a value left by an earlier call is not reported as the reason; EIO stands in
  // when the failure set none.
  errno = 0;
  if (!graph->listen()) return Result<std::unique_ptr<Graph>, int>::failure(errno != 0 ? errno : EIO);
  return Result<std::unique_ptr<Graph>, int>::success(std::move(graph));
}

// The state gets this object as its driver while it is still being constructed. It only keeps the
// reference: no override runs before listen() calls start().
Graph::Graph(const Library& lib, ClientLoop& client, Listener& listener)
    : lib_(lib), client_(client), listener_(listener), listeners_(std::make_unique<Listeners>()), state_(*this) {}

// Also runs after a listen() that stopped early, hence the null checks. The core itself is not
// destroyed, only this graph's hook on it.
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
  // A hook that was never added is still zeroed, and removing it would follow null links.
  if (listeners_->core.link.next != nullptr) spa_hook_remove(&listeners_->core);
}

bool Graph::listen() {
  Listeners& l = *listeners_;
  l.coreEvents.version = PW_VERSION_CORE_EVENTS;
  l.coreEvents.done = [](void* self, std::uint32_t id, int seq) {
    if (id == PW_ID_CORE) static_cast<Graph*>(self)->state_.roundTripDone(seq);
  };
  l.coreEvents.error = [](void* self, std::uint32_t id, int, int res, const char* message) {
    // Only a broken connection ends the graph. The server also reports on
    // the core what it refused of a proxy it had already destroyed ("unknown
    // resource", as when the session manager destroys a stream whose node
    // went): the connection stands, and every stream on it would go with a
    // reconnection. A refused bind is one object less.
    if (!breaksConnection(id, res)) return;
    // Only -EPIPE gets past the check above, so the listener is told the positive EPIPE.
    static_cast<Graph*>(self)->listener_.graphLost(
        -res, std::string("the PipeWire server: ") +
                  (message != nullptr && *message != '\0' ? message : std::strerror(-res)));
  };
  pw_core_add_listener(client_.core(), &l.core, &l.coreEvents, this);
  registry_ = pw_core_get_registry(client_.core(), PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) return false;
  l.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
  l.registryEvents.global = [](void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                               const spa_dict* props) { static_cast<Graph*>(self)->state_.global(id, type, props); };
  l.registryEvents.global_remove = [](void* self, std::uint32_t id) {
    static_cast<Graph*>(self)->state_.removed(id);
  };
  pw_registry_add_listener(registry_, &l.registry, &l.registryEvents, this);
  // Created unarmed; armTimer() sets it going.
  l.reread = pw_loop_add_timer(
      client_.loop(), [](void* self, std::uint64_t) { static_cast<Graph*>(self)->state_.rereadDue(); }, this);
  // Comes after both listeners are in place: the first round trip counts as the end of the
  // registry's announcements, so neither they nor its done event may be missed.
  state_.start();
  return true;
}

bool Graph::bind(std::uint32_t id, GraphState::Kind kind) {
  const char* type = kind == GraphState::Kind::node     ? PW_TYPE_INTERFACE_Node
                     : kind == GraphState::Kind::device ? PW_TYPE_INTERFACE_Device
                                                        : PW_TYPE_INTERFACE_Metadata;
  const std::uint32_t version = kind == GraphState::Kind::node     ? PW_VERSION_NODE
                                : kind == GraphState::Kind::device ? PW_VERSION_DEVICE
                                                                   : PW_VERSION_METADATA;
  auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, version, 0));
  // No entry is kept for a failed bind, and the state then records no binding either.
  if (proxy == nullptr) return false;
  // Filled in place in the list, because the listener added below keeps its address.
  Bound& bound = bound_.emplace_back();
  bound.state = &state_;
  bound.proxy = proxy;
  bound.id = id;
  if (kind == GraphState::Kind::node) {
    bound.nodeEvents.version = PW_VERSION_NODE_EVENTS;
    bound.nodeEvents.info = [](void* data, const pw_node_info* info) {
      // An info that did not change the properties carries none of them.
      const auto& node = *static_cast<Bound*>(data);
      if (info != nullptr && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) node.state->info(node.id, info->props);
    };
    pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), &bound.listener, &bound.nodeEvents, &bound);
  } else if (kind == GraphState::Kind::device) {
    bound.deviceEvents.version = PW_VERSION_DEVICE_EVENTS;
    bound.deviceEvents.info = [](void* data, const pw_device_info* info) {
      const auto& device = *static_cast<Bound*>(data);
      if (info != nullptr && (info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0) {
        device.state->info(device.id, info->props);
      }
      if (info != nullptr && (info->change_mask & PW_DEVICE_CHANGE_MASK_PARAMS) != 0) {
        device.state->paramsChanged(device.id, info->params, info->n_params);
      }
    };
    bound.deviceEvents.param = [](void* data, int seq, std::uint32_t paramId, std::uint32_t, std::uint32_t,
                                  const spa_pod* param) {
      const auto& device = *static_cast<Bound*>(data);
      device.state->param(device.id, seq, paramId, param);
    };
    pw_device_add_listener(reinterpret_cast<pw_device*>(proxy), &bound.listener, &bound.deviceEvents, &bound);
  } else {
    bound.metadataEvents.version = PW_VERSION_METADATA_EVENTS;
    bound.metadataEvents.property = [](void* data, std::uint32_t subject, const char* key, const char*,
                                       const char* value) {
      static_cast<Bound*>(data)->state->property(subject, key, value);
      return 0;
    };
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(proxy), &bound.listener, &bound.metadataEvents, &bound);
  }
  return true;
}

// An id that is not bound is ignored. A metadata reread unbinds an id and binds the same one
// again, so the old entry has to be gone by then.
void Graph::unbind(std::uint32_t id) {
  const auto bound = std::find_if(bound_.begin(), bound_.end(), [&](const Bound& b) { return b.id == id; });
  if (bound == bound_.end()) return;
  spa_hook_remove(&bound->listener);
  lib_.pw_proxy_destroy(bound->proxy);
  bound_.erase(bound);
}

// Asks for the whole param, from index 0 with no limit and no filter. The 0 for an unbound id is
// not an asynchronous result, so the caller keeps the number it passed in.
int Graph::enumParams(std::uint32_t id, std::uint32_t paramId, int seq) {
  const auto bound = std::find_if(bound_.begin(), bound_.end(), [&](const Bound& b) { return b.id == id; });
  if (bound == bound_.end()) return 0;
  return pw_device_enum_params(reinterpret_cast<pw_device*>(bound->proxy), seq, paramId, 0, UINT32_MAX, nullptr);
}

// Returns the number that the matching done event brings to roundTripDone().
int Graph::sync(int seq) { return pw_core_sync(client_.core(), PW_ID_CORE, seq); }

void Graph::armTimer(long afterNs) {
  if (listeners_->reread == nullptr) return;
  // Split into seconds and the rest: 250'000'000 gives 0 s and 250'000'000 ns, 1'250'000'000 gives
  // 1 s and 250'000'000 ns.
  timespec after{afterNs / 1'000'000'000, afterNs % 1'000'000'000};
  // Relative to now and without an interval, so it fires once for each arming.
  pw_loop_update_timer(client_.loop(), listeners_->reread, &after, nullptr, false);
}

}  // namespace pipewire
