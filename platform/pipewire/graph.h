// PipeWire's graph as the back end needs it, kept up to date on the loop
// thread: every audio node and audio device with all the properties its info
// holds (a device's active profile and routes too), and the session
// manager's defaults from the "default" metadata.
// Synced once two round trips have passed: after the first every global is
// announced and bound, after the second every bound object has told its info;
// and once the devices' params (profile and routes) asked for by then have come.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/pipewire/registry_snapshot.h"
#include "platform/server_snapshot.h"

struct pw_registry;
struct spa_dict;
struct spa_param_info;
struct spa_pod;

namespace pipewire {

struct Library;
class ClientLoop;

// The node name in a default's metadata value ({"name": "..."}); empty when
// there is none.
std::string defaultNodeName(const char* value);

class Graph {
 public:
  struct Listener {
    // On the loop thread: the graph changed (a node, a device, a default),
    // or it is synced for the first time.
    virtual void graphChanged() = 0;
    // On the loop thread: the connection broke, with the server's reason.
    virtual void graphLost(int error, const std::string& reason) = 0;

   protected:
    ~Listener() = default;
  };

  // With the loop's lock held; or the errno of why the registry cannot be
  // asked for.
  static Result<std::unique_ptr<Graph>, int> watch(const Library& lib, ClientLoop& client, Listener& listener);
  // With the loop's lock held.
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  bool synced() const { return synced_; }
  // With the loop's lock held.
  audio::ServerSnapshot snapshot() const;

 private:
  struct Bound;
  struct Listeners;
  Graph(const Library& lib, ClientLoop& client, Listener& listener);
  bool listen();
  void global(std::uint32_t id, const char* type, const spa_dict* props);
  void removed(std::uint32_t id);
  void bind(std::uint32_t id, const char* type, std::uint32_t version, std::vector<RegistryObject>* into);
  void keep(const Bound& bound, const spa_dict* props);
  void deviceParamsChanged(Bound& bound, const spa_param_info* params, std::uint32_t count);
  void deviceParam(Bound& bound, int seq, std::uint32_t id, const spa_pod* param);
  void paramsRead();
  void defaultNamed(std::uint32_t subject, const char* key, const char* value);
  void armReread();
  void rereadDefaults();
  void roundTripDone(int seq);
  void changed();

  const Library& lib_;
  ClientLoop& client_;
  Listener& listener_;
  std::unique_ptr<Listeners> listeners_;
  pw_registry* registry_ = nullptr;
  std::list<Bound> bound_;  // stable addresses: the listeners point into them
  int firstSeq_ = -1;
  int secondSeq_ = -1;
  bool secondDone_ = false;
  int paramsSeq_ = -1;  // the round trip after which every param asked for has come
  int nextParamSeq_ = 1;
  bool synced_ = false;
  std::vector<RegistryObject> nodes_;
  std::vector<RegistryObject> devices_;
  std::string defaultSink_;
  std::string defaultSource_;
  std::map<std::string, std::string> defaultValues_;  // every default.* key, as last told
  std::vector<std::uint32_t> clients_;                 // the server's clients, by global id
  bool rereadArmed_ = false;
  bool rereadAgain_ = false;  // asked for while armed: once more after it
};

}  // namespace pipewire
