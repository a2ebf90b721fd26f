#include "platform/pipewire/graph_state.h"

#include "platform/pipewire/library.h"
#include "platform/pipewire/port_params.h"

#include <pipewire/extensions/metadata.h>
#include <spa/param/param.h>
#include <spa/utils/dict.h>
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

bool breaksConnection(std::uint32_t id, int res) { return id == PW_ID_CORE && res == -EPIPE; }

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

bool isDefault(const RegistryObject& object, const std::string& sink, const std::string& source) {
  const auto name = object.props.find(PW_KEY_NODE_NAME);
  return name != object.props.end() && (name->second == sink || name->second == source);
}

}  // namespace

void GraphState::start() { firstSeq_ = driver_.sync(0); }

GraphState::Binding* GraphState::bindingOf(std::uint32_t id) {
  const auto found = std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) { return b.id == id; });
  return found != bindings_.end() ? &*found : nullptr;
}

std::vector<RegistryObject>* GraphState::objectsOf(Kind kind) {
  return kind == Kind::node ? &nodes_ : kind == Kind::device ? &devices_ : nullptr;
}

void GraphState::bind(std::uint32_t id, Kind kind) {
  if (driver_.bind(id, kind)) bindings_.push_back(Binding{id, kind, {}, {}, {}});
}

void GraphState::global(std::uint32_t id, const char* type, const spa_dict* props) {
  const char* mediaClass = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
  // Devices and virtual devices, never another client's stream.
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && mediaClass != nullptr &&
      (std::strcmp(mediaClass, "Audio/Sink") == 0 || std::strcmp(mediaClass, "Audio/Duplex") == 0 ||
       std::strncmp(mediaClass, "Audio/Source", 12) == 0)) {
    bind(id, Kind::node);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0 && mediaClass != nullptr &&
             std::strcmp(mediaClass, "Audio/Device") == 0) {
    bind(id, Kind::device);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    clients_.push_back(id);
    armReread();
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && props != nullptr) {
    const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (name != nullptr && std::strcmp(name, "default") == 0) bind(id, Kind::metadata);
  }
}

void GraphState::removed(std::uint32_t id) {
  const auto client = std::find(clients_.begin(), clients_.end(), id);
  if (client != clients_.end()) {
    clients_.erase(client);
    armReread();
    return;
  }
  Binding* binding = bindingOf(id);
  if (binding == nullptr) return;
  if (std::vector<RegistryObject>* objects = objectsOf(binding->kind)) {
    const auto object =
        std::find_if(objects->begin(), objects->end(), [&](const RegistryObject& o) { return o.id == id; });
    if (object != objects->end()) {
      // A default that goes is replaced by the session manager's next
      // choice, which the metadata may not tell (rereadNs): it is read again.
      if (isDefault(*object, defaultSink_, defaultSource_)) armReread();
      objects->erase(object);
    }
  } else {
    // The session manager went with its metadata: no default until it comes back.
    defaultSink_.clear();
    defaultSource_.clear();
  }
  driver_.unbind(id);
  bindings_.erase(bindings_.begin() + (binding - bindings_.data()));
  changed();
}

void GraphState::info(std::uint32_t id, const spa_dict* props) {
  const Binding* binding = bindingOf(id);
  std::vector<RegistryObject>* objects = binding != nullptr ? objectsOf(binding->kind) : nullptr;
  if (objects == nullptr) return;
  RegistryObject object{id, {}, {}};
  if (props != nullptr) {
    const spa_dict_item* item = nullptr;
    spa_dict_for_each(item, props) object.props[item->key] = item->value != nullptr ? item->value : "";
  }
  // A later info of the same object replaces the earlier one; one that
  // changed nothing (a node's state, its params) is no change of the graph.
  auto known = std::find_if(objects->begin(), objects->end(), [&](const RegistryObject& o) { return o.id == id; });
  if (known != objects->end()) {
    if (props == nullptr || known->props == object.props) return;
    object.params = std::move(known->params);
    *known = std::move(object);
  } else {
    objects->push_back(std::move(object));
  }
  changed();
}

// A param whose flags changed was changed: it is read again whole, and what
// comes replaces the old only once all of it has come (pipewire-pulse does
// the same), so that a change of the active route is followed.
void GraphState::paramsChanged(std::uint32_t id, const spa_param_info* params, std::uint32_t count) {
  Binding* binding = bindingOf(id);
  if (binding == nullptr || binding->kind != Kind::device) return;
  bool asked = false;
  for (std::uint32_t i = 0; params != nullptr && i < count; ++i) {
    const std::uint32_t paramId = params[i].id;
    if (!portParam(paramId)) continue;
    const auto known = binding->paramFlags.find(paramId);
    if (known != binding->paramFlags.end() && known->second == params[i].flags) continue;
    binding->paramFlags[paramId] = params[i].flags;
    if (paramId == SPA_PARAM_Profile) {
      binding->pending.profile.reset();
      binding->pending.profileName.clear();
    } else {
      routesOf(binding->pending, paramId).clear();
    }
    // One that cannot be read has no value: the reading that is asked for
    // none comes back empty. The params come with the request's sequence
    // number where the proxy returns one, as pipewire-pulse matches them.
    int seq = nextParamSeq_++;
    if ((params[i].flags & SPA_PARAM_INFO_READ) != 0) {
      const int res = driver_.enumParams(id, paramId, seq);
      if (SPA_RESULT_IS_ASYNC(res)) seq = res;
    }
    binding->paramSeqs[paramId] = seq;
    asked = true;
  }
  if (asked) paramsSeq_ = driver_.sync(0);
}

void GraphState::param(std::uint32_t id, int seq, std::uint32_t paramId, const spa_pod* param) {
  Binding* binding = bindingOf(id);
  if (binding == nullptr || param == nullptr) return;
  const auto asked = binding->paramSeqs.find(paramId);
  if (asked == binding->paramSeqs.end() || asked->second != seq) return;
  if (paramId == SPA_PARAM_Profile) {
    if (std::optional<ProfileParam> profile = profileOf(param)) {
      binding->pending.profile = profile->index;
      binding->pending.profileName = std::move(profile->name);
    }
  } else if (std::optional<RouteParam> route = routeOf(paramId, param)) {
    routesOf(binding->pending, paramId).push_back(std::move(*route));
  }
}

void GraphState::paramsRead() {
  bool news = false;
  for (Binding& binding : bindings_) {
    std::vector<RegistryObject>* objects = objectsOf(binding.kind);
    if (binding.paramSeqs.empty() || objects == nullptr) continue;
    const auto object = std::find_if(objects->begin(), objects->end(),
                                     [&](const RegistryObject& o) { return o.id == binding.id; });
    if (object == objects->end()) continue;
    DeviceParams& now = object->params;
    const DeviceParams before = now;
    for (const auto& [paramId, seq] : binding.paramSeqs) {
      if (paramId == SPA_PARAM_Profile) {
        now.profile = binding.pending.profile;
        now.profileName = binding.pending.profileName;
      } else {
        routesOf(now, paramId) = std::move(routesOf(binding.pending, paramId));
        routesOf(binding.pending, paramId).clear();
      }
    }
    binding.paramSeqs.clear();
    news = news || now != before;
  }
  if (news) changed();
}

// What the session manager chose: default.audio.sink and .source (the user's
// configured choice, where one is there, is among the candidates it chose from).
void GraphState::property(std::uint32_t subject, const char* key, const char* value) {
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

void GraphState::roundTripDone(int seq) {
  if (seq == paramsSeq_) {
    paramsSeq_ = -1;
    paramsRead();
  }
  if (seq == firstSeq_) {
    secondSeq_ = driver_.sync(firstSeq_);
  } else if (seq == secondSeq_) {
    secondDone_ = true;
  }
  // Synced once the devices' params asked for by then have come too.
  if (secondDone_ && paramsSeq_ == -1 && !synced_) {
    synced_ = true;
    driver_.graphChanged();
  }
}

void GraphState::rereadDue() {
  rereadArmed_ = false;
  if (rereadAgain_) {
    rereadAgain_ = false;
    armReread();
  }
  const auto metadata =
      std::find_if(bindings_.begin(), bindings_.end(), [](const Binding& b) { return b.kind == Kind::metadata; });
  if (metadata == bindings_.end()) return;
  const std::uint32_t id = metadata->id;
  driver_.unbind(id);
  bindings_.erase(metadata);
  // A new binding is told every property the metadata holds now.
  bind(id, Kind::metadata);
}

// At most rereadNs after what asked for it, however often that comes; what
// comes while armed asks for one more reading after it.
void GraphState::armReread() {
  if (!synced_) return;
  if (rereadArmed_) {
    rereadAgain_ = true;
    return;
  }
  rereadArmed_ = true;
  driver_.armTimer(rereadNs);
}

void GraphState::changed() {
  if (synced_) driver_.graphChanged();
}

audio::ServerSnapshot GraphState::snapshot() const {
  return snapshotOf(nodes_, devices_, defaultSink_, defaultSource_);
}

}  // namespace pipewire
