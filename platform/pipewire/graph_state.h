// What the back end keeps of PipeWire's graph, and when it asks for more:
// the audio nodes and devices with every property their info holds (a
// device's active profile and routes too), the session manager's defaults
// from the "default" metadata, and the server's clients. Fed the registry's,
// the bound objects' and the core's events; its driver binds, asks, syncs
// and runs one timer. No server in here, so a test scripts the events.
//
// Synced once two round trips have passed: after the first every global is
// announced and bound, after the second every bound object has told its
// info; and once the devices' params (profile and routes) asked for by then
// have come.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/pipewire/registry_snapshot.h"
#include "platform/server_snapshot.h"

struct spa_dict;
struct spa_param_info;
struct spa_pod;

namespace pipewire {

// The node name in a default's metadata value ({"name": "..."}); empty when
// there is none.
std::string defaultNodeName(const char* value);

// An error the core tells that ends the graph: only a broken connection.
bool breaksConnection(std::uint32_t id, int res);

class GraphState {
 public:
  enum class Kind { node, device, metadata };

  struct Driver {
    // Binds the global as a proxy of that kind; false where none was made.
    virtual bool bind(std::uint32_t id, Kind kind) = 0;
    // Destroys the binding of that global.
    virtual void unbind(std::uint32_t id) = 0;
    // Asks the bound device for its params of that id, numbered seq; the
    // proxy's result (an asynchronous one is the seq the params come with).
    virtual int enumParams(std::uint32_t id, std::uint32_t paramId, int seq) = 0;
    // A round trip to the server, seq as pw_core_sync takes it; its own seq.
    virtual int sync(int seq) = 0;
    // rereadDue() this long from now.
    virtual void armTimer(long afterNs) = 0;
    // The graph changed (a node, a device, a default), or is synced.
    virtual void graphChanged() = 0;

   protected:
    ~Driver() = default;
  };

  explicit GraphState(Driver& driver) : driver_(driver) {}

  // The registry is listened to: the first round trip.
  void start();
  void global(std::uint32_t id, const char* type, const spa_dict* props);
  void removed(std::uint32_t id);
  // A bound node's or device's info that changed its properties.
  void info(std::uint32_t id, const spa_dict* props);
  // A bound device's info that changed its params.
  void paramsChanged(std::uint32_t id, const spa_param_info* params, std::uint32_t count);
  void param(std::uint32_t id, int seq, std::uint32_t paramId, const spa_pod* param);
  // A property the "default" metadata tells.
  void property(std::uint32_t subject, const char* key, const char* value);
  void roundTripDone(int seq);
  void rereadDue();

  bool synced() const { return synced_; }
  audio::ServerSnapshot snapshot() const;

 private:
  struct Binding {
    std::uint32_t id = 0;
    Kind kind = Kind::node;
    // A device's params being read: the flags each was last told with, the
    // reading asked for each, and what has come of it.
    std::map<std::uint32_t, std::uint32_t> paramFlags;
    std::map<std::uint32_t, int> paramSeqs;
    DeviceParams pending;
  };

  void bind(std::uint32_t id, Kind kind);
  Binding* bindingOf(std::uint32_t id);
  std::vector<RegistryObject>* objectsOf(Kind kind);
  void paramsRead();
  void armReread();
  void changed();

  Driver& driver_;
  std::vector<Binding> bindings_;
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
