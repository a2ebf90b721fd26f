/*
 * Follows the default sink and source in PipeWire's metadata and keeps a copy that another thread
 * can read. The registry announces the metadata object, bindMetadata() listens to it, property()
 * stores each default, and the answer to a sync marks the first full reading as known. Each such
 * change makes the event descriptor readable, and the owner then calls takeEvents() and
 * defaults(). The names are shared under mutex_ and known_ is atomic, while the proxies and
 * listeners are handled under the loop's lock.
 */
#include "platform/pipewire/defaults_watch.h"

#include "platform/pipewire/library.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/json.h>

#include <cstring>

namespace pipewire {

// A null value, which is how metadata tells that a key was removed, gives an empty name, as does
// text that is not a JSON object.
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
    // Passes over the value of a key that is not wanted, so that the next read starts at a key
    // again: in {"x": 1, "name": "out"} the 1 is skipped and out is returned.
    const char* skipped = nullptr;
    if (spa_json_next(&object, &skipped) <= 0) break;
  }
  return {};
}

// The library keeps pointers to these hooks and tables instead of copying them, so they must stay
// in place until the hooks are removed.
struct DefaultsWatch::Listeners {
  spa_hook core{};
  spa_hook registry{};
  spa_hook metadata{};
  pw_core_events coreEvents{};
  pw_registry_events registryEvents{};
  pw_metadata_events metadataEvents{};
};

std::unique_ptr<DefaultsWatch> DefaultsWatch::open() {
  const Library* lib = library();
  if (lib == nullptr) return nullptr;
  std::unique_ptr<DefaultsWatch> watch(new DefaultsWatch(*lib));
  if (!watch->start()) return nullptr;
  return watch;
}

DefaultsWatch::DefaultsWatch(const Library& lib)
    : lib_(lib), listeners_(std::make_unique<Listeners>()) {}

DefaultsWatch::~DefaultsWatch() { stop(); }

bool DefaultsWatch::start() {
  client_ = ClientLoop::shared(lib_);
  // A failure part way may leave client_ and some listeners set; open() then destroys the watch,
  // and stop() undoes what was made.
  return client_ && notifier_.valid() && client_->locked([this] { return watchRegistry(); });
}

bool DefaultsWatch::watchRegistry() {
  pw_core* const core = client_->core();
  Listeners& l = *listeners_;
  l.coreEvents.version = PW_VERSION_CORE_EVENTS;
  l.coreEvents.done = [](void* self, std::uint32_t id, int seq) {
    // Only the answer to the latest sync counts, so one meant for a metadata object since replaced
    // is ignored. The null check covers an object that was removed with no successor.
    auto* watch = static_cast<DefaultsWatch*>(self);
    // The bound metadata has told all it holds.
    if (id == PW_ID_CORE && seq == watch->syncSeq_ && watch->metadata_ != nullptr) {
      watch->known_.store(true, std::memory_order_release);
      watch->notify();
    }
  };
  l.coreEvents.error = [](void* self, std::uint32_t id, int, int, const char*) {
    // The server went: nothing known any more.
    if (id == PW_ID_CORE) {
      auto* watch = static_cast<DefaultsWatch*>(self);
      // The names in defaults_ stay as they were, so a reader has to ask known() before relying on
      // them.
      watch->known_.store(false, std::memory_order_release);
      watch->notify();
    }
  };
  pw_core_add_listener(core, &l.core, &l.coreEvents, this);

  registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) return false;
  l.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
  // Objects that already exist are announced as well as later ones, so this one path serves both
  // the start and a session manager that comes up afterwards.
  l.registryEvents.global = [](void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                               const spa_dict* props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || props == nullptr) return;
    const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (name != nullptr && std::strcmp(name, "default") == 0) static_cast<DefaultsWatch*>(self)->bindMetadata(id);
  };
  l.registryEvents.global_remove = [](void* self, std::uint32_t id) {
    auto* watch = static_cast<DefaultsWatch*>(self);
    if (id == watch->metadataId_) watch->forgetMetadata();
  };
  pw_registry_add_listener(registry_, &l.registry, &l.registryEvents, this);
  return true;
}

void DefaultsWatch::stop() {
  if (!client_) return;
  client_->locked([this] {
    // The metadata was bound through the registry and goes before it; the core's hook goes last.
    // The lock keeps callbacks from running in between.
    forgetMetadata();
    if (registry_ != nullptr) {
      spa_hook_remove(&listeners_->registry);
      lib_.pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    // Never added where the set-up did not run.
    if (listeners_->core.link.next != nullptr) spa_hook_remove(&listeners_->core);
    return true;
  });
  // Let go of only after locked() has returned, since the lock belongs to the loop that this may
  // end.
  client_.reset();
}

void DefaultsWatch::bindMetadata(std::uint32_t id) {
  // The session manager made it again (its restart): the new one counts.
  forgetMetadata();
  metadata_ = static_cast<pw_metadata*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  if (metadata_ == nullptr) return;
  metadataId_ = id;
  Listeners& l = *listeners_;
  l.metadataEvents.version = PW_VERSION_METADATA_EVENTS;
  l.metadataEvents.property = [](void* self, std::uint32_t subject, const char* key, const char*, const char* value) {
    static_cast<DefaultsWatch*>(self)->property(subject, key, value);
    return 0;
  };
  pw_metadata_add_listener(metadata_, &l.metadata, &l.metadataEvents, this);
  // Sent after the bind and the listener, and answered in order, so the properties the object
  // holds arrive before the done event that sets known_.
  syncSeq_ = pw_core_sync(client_->core(), PW_ID_CORE, syncSeq_);
}

void DefaultsWatch::forgetMetadata() {
  if (metadata_ == nullptr) return;
  spa_hook_remove(&listeners_->metadata);
  lib_.pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
  metadata_ = nullptr;
  metadataId_ = SPA_ID_INVALID;
  // Withdrawn before the names are cleared, so that the emptied defaults are not announced as
  // known.
  known_.store(false, std::memory_order_release);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    defaults_ = DefaultNodes{};
  }
  notify();
}

void DefaultsWatch::property(std::uint32_t subject, const char* key, const char* value) {
  // The defaults are recorded under subject 0, the core's id; properties of other objects are
  // passed over.
  if (subject != PW_ID_CORE) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A null key means that all of the subject's properties were cleared, so both names go.
    if (key == nullptr) {
      defaults_ = DefaultNodes{};
    } else if (std::strcmp(key, "default.audio.sink") == 0) {
      defaults_.sink = defaultNodeName(value);
    } else if (std::strcmp(key, "default.audio.source") == 0) {
      defaults_.source = defaultNodeName(value);
    } else {
      // Other keys leave without notify(), which spares the owner a wake-up for something it
      // cannot see.
      return;
    }
  }
  notify();
}

void DefaultsWatch::notify() { notifier_.notify(); }

void DefaultsWatch::takeEvents() { notifier_.take(); }

// Returns a copy made under the mutex, because the loop thread may replace the strings at any
// moment.
DefaultNodes DefaultsWatch::defaults() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return defaults_;
}

}  // namespace pipewire
