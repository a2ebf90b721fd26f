// A recording that outlives the audio graph under it. It records the source
// that a choice over the server's state names, with a stream the server may
// not move elsewhere; when the state changes (devices come and go, the
// default changes) it chooses again and opens a new stream; when the server
// goes it reconnects, at most a third of a second apart. Gaps and the clock
// are the shared flow's (recording_flow.h). Everything runs on the
// connection's loop thread, or with its lock held.
//
// The states of its source:
//
//   connecting   no server: retry_ reconnects, 300 ms apart.
//       | the connection is ready
//   reading      the server's state: an event meanwhile has it read again
//       |        (reread_) as soon as this reading ends.
//       | choose() names a source; none: silence until an event
//   opening      a stream on that source, not ready yet.
//       | ready
//   recording    until an event has choose() name another source (reading,
//                opening) or the stream fails (reading, retry_ 300 ms on).
//   From any state, the server gone: connecting.
//
// pipewire-pulse keeps a view of the graph per client, its own binding of
// PipeWire's "default" metadata among it, and PipeWire's metadata module
// stops telling a binding of changes: while another client's binding waits
// for the session manager's answer, and for good once a client went before
// that answer came (0.3.65 to 1.6). A new client's binding is told
// everything. Without what follows,
// the restart tests through the pulse protocol on PipeWire
// (PipewireAloneCapture.CapturesOutliveARestartedServer,
// PausedReader.AServerRestartDuringThePauseComesBackOnTheClock) were seen,
// under ThreadSanitizer, to record silence for good. After a reconnection,
// a few probes over the next seconds compare the defaults this connection
// sees with those a new client sees; where they differ, the state is read
// again, and where this connection, asked again, still disagrees with two
// probes in a row, it is stale and is made again (connecting). Another
// client's coming hides changes the same way, while its own binding waits:
// a few probes follow it too, not our own probes' coming. A state that
// names a default that is not there is read again, 300 ms apart, for a
// while.
#pragma once

#include "platform/pulse/library.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/connection.h"
#include "platform/pulse/defaults_probe.h"
#include "platform/pulse/handles.h"
#include "platform/pulse/record_stream.h"
#include "platform/pulse/server_snapshot.h"
#include "platform/pulse/warm_monitors.h"
#include "platform/recording_flow.h"

namespace pulse {

using audio::SourceChoice;

class RecordSession final : public audio::Recording,
                            private RecordStream::Listener,
                            private audio::RecordingFlow::Driver {
 public:
  RecordSession(std::shared_ptr<Connection> connection, RecordSpec spec, SourceChoice choose, Client& client);
  ~RecordSession() override;
  RecordSession(const RecordSession&) = delete;
  RecordSession& operator=(const RecordSession&) = delete;

  // With the lock held: records source (none when empty) and waits until the
  // stream is ready; from then on follows choose(). Or why the first stream
  // failed.
  Result<void, Failure> start(const std::string& source);

  bool peek(audio::Chunk* chunk) override { return flow_.peek(chunk); }
  void drop() override { flow_.drop(); }
  std::size_t read(std::uint8_t* out, std::size_t room) override { return flow_.read(out, room); }

 private:
  static void onServerEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                            void* self);
  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void onReread(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void onWatch(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void onProbeTime(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void onOwnDefaults(pa_context*, const pa_server_info* info, void* self);

  void streamStateChanged() override;
  void streamSuspendedChanged() override;
  void streamReadable() override;

  std::int64_t nowUs() const override;
  void armWatch(std::int64_t atUs) override;
  bool streaming() const override;
  bool streamPeek(const std::uint8_t** data, std::size_t* bytes) override;
  void streamDrop() override;
  std::size_t streamReadableBytes() const override;

  void contextChanged();
  // Lets go of everything the context holds, before it goes.
  void dropServer();
  void startProbes(const std::int64_t* atUs, std::size_t count);
  bool probing() const { return probeArmed_ || (probe_ && probe_->pending()); }
  void clientCame(std::uint32_t index);
  void considerClients();
  void probeAnswered(std::optional<Defaults> seen);
  void nextProbe();
  void watchServer();
  void readState();
  bool reading() const { return reading_ && reading_->pending(); }
  void stateRead(bool complete);
  bool openStream(const std::string& source);
  // Opens a stream on source and waits until it is ready, or why it is not.
  Result<void, Failure> openAndWait(const std::string& source);
  void closeStream();
  void retryIn(std::int64_t us);

  const std::shared_ptr<Connection> connection_;
  const RecordSpec spec_;
  const SourceChoice choose_;
  audio::RecordingFlow flow_;

  ServerSnapshot snapshot_;  // the server's state at the last choice
  std::unique_ptr<RecordStream> stream_;
  std::string source_;  // what stream_ records
  std::optional<Failure> ended_;  // why the last stream ended
  WarmMonitors warm_;

  OperationHandle subscription_;
  // Kept after it answers: it goes when the next reading begins, never
  // inside its own callback.
  std::unique_ptr<SnapshotReading> reading_;
  bool readAgain_ = false;
  // Reconnects, or reads the state again, after a failure.
  TimeEventHandle retry_;
  // Reads the state again outside the callback of the reading that ended.
  TimeEventHandle reread_;
  bool staleConnection_ = false;  // retry_ makes the connection again

  bool lostServer_ = false;  // since the last ready connection
  int unsettledReads_ = 0;  // in a row, naming a default that is not there
  std::int64_t probesFromUs_ = 0;
  const std::int64_t* probeAtUs_ = nullptr;  // when each probe of the series looks, from probesFromUs_
  std::size_t probeCount_ = 0;
  std::size_t probesDone_ = 0;
  bool probeArmed_ = false;
  // Clients that came, told apart from our probes only once no probe is
  // under way (its coming may be told before it is connected), and our
  // probes' own indexes, the latest few.
  std::vector<std::uint32_t> cameClients_;
  std::vector<std::uint32_t> probeClients_;
  TimeEventHandle probeTime_;
  // Kept after it answers, as reading_ is.
  std::unique_ptr<DefaultsProbe> probe_;
  Defaults probed_;  // what the last probe saw
  std::optional<Defaults> disagreed_;  // what the last probe saw where this connection saw other defaults
  OperationHandle ownDefaults_;

  TimeEventHandle watch_;  // the flow's
};

}  // namespace pulse
