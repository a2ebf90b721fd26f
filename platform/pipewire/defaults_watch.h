// The default output and input as PipeWire itself records them: the
// session manager's choice, in the "default" metadata. pipewire-pulse keeps
// a view of the graph per client, and has left one client's unchanged for
// seconds (no event, the old defaults when asked) while new clients saw the
// new ones; this is what that view is checked against.
//
// The process's PipeWire connection carries it; the owner learns of a change
// by an event file descriptor, watched on its own loop, and reads the
// defaults there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pipewire/client_loop.h"

struct pw_registry;
struct pw_metadata;

namespace pipewire {

struct Library;

// Node names; empty where the session manager has named none.
struct DefaultNodes {
  std::string sink;
  std::string source;
  bool operator==(const DefaultNodes&) const = default;
};

// The node name in a default's metadata value ({"name": "..."}); empty when
// there is none.
std::string defaultNodeName(const char* value);

class DefaultsWatch {
 public:
  // nullptr when libpipewire is not installed or the server cannot be reached.
  static std::unique_ptr<DefaultsWatch> open();
  ~DefaultsWatch();
  DefaultsWatch(const DefaultsWatch&) = delete;
  DefaultsWatch& operator=(const DefaultsWatch&) = delete;

  // Readable after a change: watch it for input; takeEvents() clears it.
  int eventFd() const { return notifier_.fd(); }
  void takeEvents();

  // False until the metadata has been read once, and after the connection broke.
  bool known() const { return known_.load(std::memory_order_acquire); }
  DefaultNodes defaults() const;

 private:
  struct Listeners;
  explicit DefaultsWatch(const Library& lib);
  bool start();
  // On the loop thread, with the lock held.
  bool watchRegistry();
  void stop();
  void notify();
  // On the loop thread.
  void bindMetadata(std::uint32_t id);
  void forgetMetadata();
  void property(std::uint32_t subject, const char* key, const char* value);

  const Library& lib_;
  std::shared_ptr<ClientLoop> client_;
  Notifier notifier_;
  pw_registry* registry_ = nullptr;
  pw_metadata* metadata_ = nullptr;
  std::uint32_t metadataId_ = UINT32_MAX;
  int syncSeq_ = 0;
  std::unique_ptr<Listeners> listeners_;

  mutable std::mutex mutex_;
  DefaultNodes defaults_;  // under mutex_
  std::atomic<bool> known_{false};
};

}  // namespace pipewire
