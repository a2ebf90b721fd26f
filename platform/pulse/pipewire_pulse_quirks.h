// What a record session needs only where pipewire-pulse serves it.
//
// pipewire-pulse keeps a view of the graph per client, its own binding of
// PipeWire's "default" metadata among it, and PipeWire's metadata module
// stops telling a binding of changes: while another client's binding waits
// for the session manager's answer, and for good once a client went before
// that answer came (0.3.65 to 1.6). A new client's binding is told
// everything. Without what follows, the restart tests through the pulse
// protocol on PipeWire (PipewireAloneCapture.CapturesOutliveARestartedServer,
// PausedReader.AServerRestartDuringThePauseComesBackOnTheClock) were seen,
// under ThreadSanitizer, to record silence for good. After a reconnection,
// a few probes over the next seconds compare the defaults this connection
// sees with those a new client sees; where they differ, the state is read
// again, and where this connection, asked again, still disagrees with two
// probes in a row, it is stale and is made again. Another client's coming
// hides changes the same way while its own binding waits: a few probes
// follow it too, but not our own probes' coming. A state that names a
// default that is not there is read again, a retry's cadence apart, for a
// while.
#pragma once

#include "platform/pulse/library.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/handles.h"
#include "platform/pulse/loop_timer.h"
#include "platform/server_snapshot.h"

namespace pulse {

class Connection;

struct Defaults {
  std::string sink;
  std::string source;

  bool operator==(const Defaults& other) const { return sink == other.sink && source == other.source; }
};

// A second, short connection that asks the server for its defaults: a
// client that connects later sees them right.
class DefaultsProbe {
 public:
  // On the loop's thread. done runs there once: the defaults, or nothing
  // when the server could not be asked. Destroying the probe, never inside
  // done, cancels it.
  DefaultsProbe(pa_mainloop_api* api, const std::string& clientName,
                std::function<void(std::optional<Defaults>)> done);
  DefaultsProbe(const DefaultsProbe&) = delete;
  DefaultsProbe& operator=(const DefaultsProbe&) = delete;

  // False when the server could not even be called: done will never run.
  bool pending() const { return static_cast<bool>(done_); }
  // The server's index of this client, once connected.
  std::optional<std::uint32_t> clientIndex() const { return clientIndex_; }

 private:
  static void onState(pa_context* context, void* self);
  static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
  void finish(std::optional<Defaults> defaults);

  std::function<void(std::optional<Defaults>)> done_;
  std::optional<std::uint32_t> clientIndex_;
  // Released in reverse: the request before its context.
  ContextHandle context_;
  OperationHandle request_;
};

// The defaults a server-info answer names.
Defaults defaultsOf(const pa_server_info& info);

// The rereads' decision: a state that names a default that is not there is
// read again, a retry later, for a while.
class UnsettledDefaults {
 public:
  bool readAgain(const audio::ServerSnapshot& state);

 private:
  int reads_ = 0;  // in a row, naming a default that is not there
};

// The probes' decisions, apart from the connections they ask.
class ProbeVerdicts {
 public:
  enum class Own { stale, readAgain, probeLater };

  // The probes start again.
  void restart() { disagreed_.reset(); }
  // A probe saw seen (nothing where it could not ask) where this connection
  // last read known: true where this connection is to be asked again.
  bool disagrees(const std::optional<Defaults>& seen, const Defaults& known);
  // This connection, asked again, answered own (nothing where it could not).
  Own ownAnswer(const std::optional<Defaults>& own);

 private:
  Defaults probed_;  // what the last probe saw
  std::optional<Defaults> disagreed_;  // what the last probe saw where this connection saw other defaults
};

// Which clients' coming may have hidden changes: any but our own probes.
// A probe's coming may be told before the probe knows its own index, so the
// clients that came are told apart only while no probe is under way.
class ComingClients {
 public:
  void came(std::uint32_t index) { came_.push_back(index); }
  // One of our probes connected as index; the latest few are kept.
  void ourProbe(std::uint32_t index);
  // With no probe under way: whether another client came since the last
  // asking. Those that came are forgotten either way.
  bool anotherCame();

 private:
  std::vector<std::uint32_t> came_;
  std::vector<std::uint32_t> ours_;
};

class PipewirePulseQuirks {
 public:
  struct Session {
    // The state last read.
    virtual const audio::ServerSnapshot& state() const = 0;
    virtual void readStateAgain() = 0;
    // This connection is stale: it is to be made again, outside this
    // connection's own callbacks.
    virtual void connectionStale() = 0;

   protected:
    ~Session() = default;
  };

  // On the loop's thread; both outlive this.
  PipewirePulseQuirks(Connection& connection, Session& session);

  // The connection is ready: after a lost one, the probes look.
  void connectionReady();
  // Its context goes, and its requests with it.
  void connectionLost();
  // A state just read: true where it is to be read again a retry later,
  // since the default it names is not there yet.
  bool unsettled(const audio::ServerSnapshot& state);
  // The server told of a new client, index.
  void clientCame(std::uint32_t index);

 private:
  bool probing() const { return probeArmed_ || (probe_ && probe_->pending()); }
  void considerClients();
  void startProbes(const std::int64_t* atUs, std::size_t count);
  void probe();
  void probeAnswered(std::optional<Defaults> seen);
  static void onOwnDefaults(pa_context*, const pa_server_info* info, void* self);
  void nextProbe();

  Connection& connection_;
  Session& session_;
  bool lostServer_ = false;  // since the last ready connection
  UnsettledDefaults unsettled_;
  ProbeVerdicts verdicts_;
  ComingClients coming_;
  std::int64_t probesFromUs_ = 0;
  const std::int64_t* probeAtUs_ = nullptr;  // the series: when each probe looks, from probesFromUs_
  std::size_t probeCount_ = 0;
  std::size_t probesDone_ = 0;
  bool probeArmed_ = false;
  LoopTimer probeTime_;
  // Kept after it answers: it goes when the next probe begins, never
  // inside its own callback.
  std::unique_ptr<DefaultsProbe> probe_;
  OperationHandle ownDefaults_;
};

}  // namespace pulse
