#include "platform/pipewire/registry_snapshot.h"

#include <poll.h>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>

#include "platform/pipewire/client_loop.h"
#include "platform/pipewire/defaults_watch.h"
#include "platform/pipewire/library.h"

namespace pipewire {

namespace {

std::string valueOf(const RegistryObject& object, const char* key) {
  const auto found = object.props.find(key);
  return found != object.props.end() ? found->second : std::string();
}

// The first of the keys that is set: PipeWire writes device.form-factor,
// the pulse protocol device.form_factor.
std::string firstOf(const RegistryObject& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (std::string value = valueOf(object, key); !value.empty()) return value;
  }
  return {};
}

std::optional<std::uint32_t> idOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long id = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || id >= UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

// audio.channels, or the count of audio.position's entries ("[ FL, FR ]").
std::uint32_t channelsOf(const RegistryObject& node) {
  if (const std::optional<std::uint32_t> channels = idOf(valueOf(node, "audio.channels")); channels && *channels > 0) {
    return *channels;
  }
  const std::string positions = valueOf(node, "audio.position");
  std::uint32_t count = 0;
  bool inName = false;
  for (const char c : positions) {
    const bool nameChar = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (nameChar && !inName) ++count;
    inName = nameChar;
  }
  return count;
}

std::string describe(const RegistryObject& node) {
  return firstOf(node, {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_NODE_NAME});
}

}  // namespace

audio::ServerSnapshot snapshotOf(const std::vector<RegistryObject>& nodes, const std::vector<RegistryObject>& devices,
                                 const std::string& defaultSink, const std::string& defaultSource) {
  audio::ServerSnapshot snapshot;
  snapshot.onPipewire = true;
  snapshot.defaultSink = defaultSink;
  snapshot.defaultSource = defaultSource;
  for (const RegistryObject& device : devices) {
    snapshot.cards[device.id] = audio::CardEntry{firstOf(device, {PW_KEY_DEVICE_BUS}), firstOf(device, {PW_KEY_DEVICE_API}),
                                                 firstOf(device, {PW_KEY_DEVICE_FORM_FACTOR, "device.form_factor"}),
                                                 firstOf(device, {"device.profile.name"})};
  }
  for (const RegistryObject& node : nodes) {
    const std::string mediaClass = valueOf(node, PW_KEY_MEDIA_CLASS);
    const std::string name = valueOf(node, PW_KEY_NODE_NAME);
    if (name.empty()) continue;
    if (mediaClass == "Audio/Sink") {
      audio::SinkEntry sink;
      sink.index = node.id;
      sink.description = describe(node);
      // As pipewire-pulse names it; nothing records it by this name here.
      sink.monitor = name + ".monitor";
      const std::optional<std::uint32_t> card = idOf(valueOf(node, PW_KEY_DEVICE_ID));
      sink.card = card.value_or(audio::noCard);
      sink.hardware = card.has_value();
      sink.traits.name = name;
      sink.traits.driver = valueOf(node, PW_KEY_FACTORY_NAME);
      sink.traits.bus = firstOf(node, {PW_KEY_DEVICE_BUS});
      sink.traits.api = firstOf(node, {PW_KEY_DEVICE_API});
      sink.traits.formFactor = firstOf(node, {PW_KEY_DEVICE_FORM_FACTOR, "device.form_factor"});
      sink.traits.profile = firstOf(node, {"device.profile.name"});
      snapshot.sinks.push_back(std::move(sink));
    } else if (mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual") {
      snapshot.sources.push_back(audio::SourceEntry{node.id, name, describe(node), channelsOf(node), false});
    }
  }
  const auto byIndex = [](const auto& a, const auto& b) { return a.index < b.index; };
  std::sort(snapshot.sinks.begin(), snapshot.sinks.end(), byIndex);
  std::sort(snapshot.sources.begin(), snapshot.sources.end(), byIndex);
  return snapshot;
}

namespace {

constexpr auto answerTimeout = std::chrono::seconds(3);

// Binds every audio node and device the registry announces, and the default
// metadata; then two round trips: after the first every global is announced
// and bound, after the second every bound object has told its info.
class RegistryReading {
 public:
  explicit RegistryReading(const Library& lib) : lib_(lib) {}
  ~RegistryReading() {
    if (!client_) return;
    client_->locked([this] {
      for (Bound& bound : bound_) {
        spa_hook_remove(&bound.listener);
        lib_.pw_proxy_destroy(bound.proxy);
      }
      if (registry_ != nullptr) {
        spa_hook_remove(&registryListener_);
        lib_.pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      }
      if (coreListener_.link.next != nullptr) spa_hook_remove(&coreListener_);
      return true;
    });
  }
  RegistryReading(const RegistryReading&) = delete;
  RegistryReading& operator=(const RegistryReading&) = delete;

  std::optional<audio::ServerSnapshot> read() {
    client_ = ClientLoop::shared(lib_);
    if (!client_ || !notifier_.valid() || !client_->locked([this] { return listen(); })) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    while (!finished_.load(std::memory_order_acquire) && !failed_.load(std::memory_order_acquire)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{notifier_.fd(), POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(left.count()));
      notifier_.take();
    }
    if (failed_.load(std::memory_order_acquire)) return std::nullopt;
    // Under the lock: a node may still change and tell its info again.
    std::optional<audio::ServerSnapshot> snapshot;
    client_->locked([&] {
      snapshot = snapshotOf(nodes_, devices_, defaultSink_, defaultSource_);
      return true;
    });
    return snapshot;
  }

 private:
  struct Bound {
    RegistryReading* reading = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    std::vector<RegistryObject>* into = nullptr;
    std::uint32_t id = 0;
    pw_node_events nodeEvents{};
    pw_device_events deviceEvents{};
    pw_metadata_events metadataEvents{};
  };

  // On the loop thread, with the lock held.
  bool listen() {
    coreEvents_.version = PW_VERSION_CORE_EVENTS;
    coreEvents_.done = [](void* self, std::uint32_t id, int seq) {
      auto* reading = static_cast<RegistryReading*>(self);
      if (id == PW_ID_CORE) reading->roundTripDone(seq);
    };
    coreEvents_.error = [](void* self, std::uint32_t id, int, int, const char*) {
      auto* reading = static_cast<RegistryReading*>(self);
      if (id != PW_ID_CORE) return;
      reading->failed_.store(true, std::memory_order_release);
      reading->notifier_.notify();
    };
    pw_core_add_listener(client_->core(), &coreListener_, &coreEvents_, this);
    registry_ = pw_core_get_registry(client_->core(), PW_VERSION_REGISTRY, 0);
    if (registry_ == nullptr) return false;
    registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
    registryEvents_.global = [](void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                const spa_dict* props) { static_cast<RegistryReading*>(self)->global(id, type, props); };
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents_, this);
    firstSeq_ = pw_core_sync(client_->core(), PW_ID_CORE, 0);
    return true;
  }

  void global(std::uint32_t id, const char* type, const spa_dict* props) {
    const char* mediaClass = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && mediaClass != nullptr &&
        std::strncmp(mediaClass, "Audio/", 6) == 0) {
      bind(id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &nodes_);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0 && mediaClass != nullptr &&
               std::strcmp(mediaClass, "Audio/Device") == 0) {
      bind(id, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, &devices_);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && props != nullptr) {
      const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
      if (name != nullptr && std::strcmp(name, "default") == 0) bind(id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, nullptr);
    }
  }

  void bind(std::uint32_t id, const char* type, std::uint32_t version, std::vector<RegistryObject>* into) {
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, version, 0));
    if (proxy == nullptr) return;
    Bound& bound = bound_.emplace_back();
    bound.reading = this;
    bound.proxy = proxy;
    bound.into = into;
    bound.id = id;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      bound.nodeEvents.version = PW_VERSION_NODE_EVENTS;
      bound.nodeEvents.info = [](void* data, const pw_node_info* info) {
        if (info != nullptr) static_cast<Bound*>(data)->reading->keep(*static_cast<Bound*>(data), info->props);
      };
      pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), &bound.listener, &bound.nodeEvents, &bound);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
      bound.deviceEvents.version = PW_VERSION_DEVICE_EVENTS;
      bound.deviceEvents.info = [](void* data, const pw_device_info* info) {
        if (info != nullptr) static_cast<Bound*>(data)->reading->keep(*static_cast<Bound*>(data), info->props);
      };
      pw_device_add_listener(reinterpret_cast<pw_device*>(proxy), &bound.listener, &bound.deviceEvents, &bound);
    } else {
      bound.metadataEvents.version = PW_VERSION_METADATA_EVENTS;
      bound.metadataEvents.property = [](void* data, std::uint32_t subject, const char* key, const char*,
                                         const char* value) {
        static_cast<Bound*>(data)->reading->defaultNamed(subject, key, value);
        return 0;
      };
      pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(proxy), &bound.listener, &bound.metadataEvents, &bound);
    }
  }

  void keep(const Bound& bound, const spa_dict* props) {
    if (bound.into == nullptr) return;
    RegistryObject object{bound.id, {}};
    if (props != nullptr) {
      const spa_dict_item* item = nullptr;
      spa_dict_for_each(item, props) object.props[item->key] = item->value != nullptr ? item->value : "";
    }
    // A later info of the same object replaces the earlier one.
    std::erase_if(*bound.into, [&](const RegistryObject& known) { return known.id == bound.id; });
    bound.into->push_back(std::move(object));
  }

  // What WirePlumber chose: default.audio.sink and .source (the user's
  // configured choice, where one is there, is among the candidates it chose from).
  void defaultNamed(std::uint32_t subject, const char* key, const char* value) {
    if (subject != PW_ID_CORE || key == nullptr) return;
    if (std::strcmp(key, "default.audio.sink") == 0) defaultSink_ = defaultNodeName(value);
    if (std::strcmp(key, "default.audio.source") == 0) defaultSource_ = defaultNodeName(value);
  }

  void roundTripDone(int seq) {
    if (seq == firstSeq_) {
      secondSeq_ = pw_core_sync(client_->core(), PW_ID_CORE, firstSeq_);
    } else if (seq == secondSeq_) {
      finished_.store(true, std::memory_order_release);
      notifier_.notify();
    }
  }

  const Library& lib_;
  std::shared_ptr<ClientLoop> client_;
  Notifier notifier_;
  pw_registry* registry_ = nullptr;
  spa_hook coreListener_{};
  spa_hook registryListener_{};
  pw_core_events coreEvents_{};
  pw_registry_events registryEvents_{};
  std::list<Bound> bound_;  // stable addresses: the listeners point into it
  int firstSeq_ = -1;
  int secondSeq_ = -1;
  // Filled on the loop thread; read with its lock held.
  std::vector<RegistryObject> nodes_;
  std::vector<RegistryObject> devices_;
  std::string defaultSink_;
  std::string defaultSource_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace

std::optional<audio::ServerSnapshot> readRegistrySnapshot() {
  const Library* lib = library();
  if (lib == nullptr) return std::nullopt;
  RegistryReading reading(*lib);
  return reading.read();
}

}  // namespace pipewire
