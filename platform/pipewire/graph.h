// PipeWire's graph as the back end needs it, kept up to date on the loop
// thread (graph_state.h holds what is kept and when more is asked for):
// the registry's listener, the bindings, the core's round trips and errors,
// and the timer that reads the defaults again.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/pipewire/graph_state.h"
#include "platform/server_snapshot.h"

struct pw_registry;

namespace pipewire {

struct Library;
class ClientLoop;

class Graph final : private GraphState::Driver {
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

  bool synced() const { return state_.synced(); }
  // With the loop's lock held.
  audio::ServerSnapshot snapshot() const { return state_.snapshot(); }

 private:
  struct Bound;
  struct Listeners;
  Graph(const Library& lib, ClientLoop& client, Listener& listener);
  bool listen();

  bool bind(std::uint32_t id, GraphState::Kind kind) override;
  void unbind(std::uint32_t id) override;
  int enumParams(std::uint32_t id, std::uint32_t paramId, int seq) override;
  int sync(int seq) override;
  void armTimer(long afterNs) override;
  void graphChanged() override { listener_.graphChanged(); }

  const Library& lib_;
  ClientLoop& client_;
  Listener& listener_;
  std::unique_ptr<Listeners> listeners_;
  pw_registry* registry_ = nullptr;
  std::list<Bound> bound_;  // stable addresses: the listeners point into them
  GraphState state_;
};

}  // namespace pipewire
