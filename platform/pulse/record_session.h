// A recording that outlives the audio graph under it. It records the source
// that a choice over the server's state names, with a stream the server may
// not move elsewhere; when the state changes (devices come and go, the
// default changes) it chooses again and opens a new stream; when the server
// goes it reconnects, at most a third of a second apart; and while no audio
// comes it hands its client silence at the stream's rate, so the output stays
// tied to the clock. Silence comes as chunks without data, in their place
// among the stream's. Everything runs on the connection's loop thread, or
// with its lock held.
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
// After a reconnection, a few probes over the next seconds compare the
// defaults this connection sees with those a new client sees; where they
// differ, the state is read again, and where this connection, asked again,
// still disagrees with two probes in a row, it is stale and is made again
// (connecting). A state that names a default that is not there is read
// again, 300 ms apart, for a while. Where PipeWire carries the audio, its own
// defaults are watched too: a change of them has the state read, and a
// connection whose state, read again a moment later, still names others is
// stale, and made again once for each choice of PipeWire's.
//
// Beside them, the watch for gaps (stallCheck_):
//
//   healthy      audio comes; a chunk costs the watch nothing.
//       | none for stallUs (for a second where a ready stream is only late)
//   confirming   one loop turn later, if the loop itself was held up.
//       | still none
//   filling      silence to the clock every 50 ms.
//   Audio, in any of them: healthy.
#pragma once

#include "platform/pulse/library.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/pulse/audio_path.h"
#include "platform/pulse/chunk_sequence.h"
#include "platform/pulse/clock_keeper.h"
#include "platform/pulse/connection.h"
#include "platform/pulse/defaults_probe.h"
#include "platform/pulse/handles.h"
#include "platform/pulse/record_stream.h"
#include "platform/pulse/server_snapshot.h"
#include "platform/pulse/warm_monitors.h"

namespace pulse {

// The name of the source to record, or empty for none (silence) until the
// server's state changes.
using SourceChoice = std::function<std::string(const ServerSnapshot&)>;

class RecordSession : private ChunkSequence::Source, private RecordStream::Listener {
 public:
  struct Client {
    // Chunks wait: take them with peek/drop or read.
    virtual void readable() = 0;

   protected:
    ~Client() = default;
  };

  // A hole in the stream and silence that stands in for audio that did not
  // come alike have no data.
  using Chunk = pulse::Chunk;

  RecordSession(std::shared_ptr<Connection> connection, RecordSpec spec, SourceChoice choose, Client& client);
  ~RecordSession();
  RecordSession(const RecordSession&) = delete;
  RecordSession& operator=(const RecordSession&) = delete;

  // With the lock held: records source (none when empty) and waits until the
  // stream is ready; from then on follows choose(). Nothing, or why the first
  // stream failed.
  std::optional<StreamFailure> start(const std::string& source);

  // The next chunk to hand on, whole; false when there is none now.
  bool peek(Chunk* chunk) { return chunks_.peek(chunk); }
  void drop() { chunks_.drop(); }
  // Copies up to room bytes (silence as zeros); 0 when none wait.
  std::size_t read(std::uint8_t* out, std::size_t room) { return chunks_.read(out, room); }

 private:
  static void onServerEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                            void* self);
  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void onReread(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void onStallCheck(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void onProbeTime(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  static void onOwnDefaults(pa_context*, const pa_server_info* info, void* self);

  void streamStateChanged() override;
  void streamSuspendedChanged() override;
  void streamReadable() override;
  void contextChanged();
  // Lets go of everything the context holds, before it goes.
  void dropServer();
  void startProbes();
  void probeAnswered(std::optional<Defaults> seen);
  void nextProbe();
  void watchServer();
  void readState();
  bool reading() const { return reading_ && reading_->pending(); }
  void stateRead(bool complete);
  void followNativeDefaults();
  // The state read last names other defaults than PipeWire's, and did a
  // moment ago: the connection is to be made again.
  bool viewIsStale();
  bool openStream(const std::string& source);
  // Opens a stream on source and waits until it is ready: nothing, or why
  // it is not.
  std::optional<StreamFailure> openAndWait(const std::string& source);
  // The PipeWire node that records source, with monitor set for an
  // output's; false where PipeWire's own stream is not to be used.
  bool nativeTarget(const std::string& source, std::string* target, bool* monitor) const;
  bool nextChunk(Chunk* chunk) override;
  void dropChunk() override;
  void addSilence(std::size_t frames);
  void closeStream();
  void retryIn(std::int64_t us);
  void armStallCheck(std::int64_t atUs);
  void audioArrived();
  void deliveredAll();
  // Something stopped the audio: look for the gap soon, not a second on.
  void watchClosely();
  // No audio can come now: no server, no stream, a new or a suspended one.
  bool interrupted() const;
  // A stream is there, ready and awake: audio for now may still come late.
  bool streaming() const;
  std::size_t frameBytes() const { return pa_frame_size(&spec_.sampleSpec); }

  const std::shared_ptr<Connection> connection_;
  const RecordSpec spec_;
  const SourceChoice choose_;
  Client& client_;
  ClockKeeper clock_;

  // Which stream records: PipeWire's own while nativeTarget() names a node.
  const AudioPath path_;
  bool native_ = false;  // stream_ is PipeWire's own
  bool nativeRefused_ = false;  // PipeWire's stream failed where the pulse one may not
  ServerSnapshot snapshot_;  // the server's state at the last choice
  std::unique_ptr<RecordStream> stream_;
  std::string source_;  // what stream_ records
  bool freshStream_ = false;  // nothing read from it yet
  std::optional<StreamFailure> ended_;  // why the last stream ended
  ChunkSequence chunks_;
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
  std::size_t probesDone_ = 0;
  TimeEventHandle probeTime_;
  // Kept after it answers, as reading_ is.
  std::unique_ptr<DefaultsProbe> probe_;
  Defaults probed_;  // what the last probe saw
  std::optional<Defaults> disagreed_;  // what the last probe saw where this connection saw other defaults
  OperationHandle ownDefaults_;

  // PipeWire's own defaults, where it carries the audio: the view this
  // connection reads is checked against them.
  std::unique_ptr<NativeDefaults> nativeDefaults_;
  std::optional<std::int64_t> viewBehindSinceUs_;  // readings since then named other defaults
  std::optional<Defaults> remadeFor_;  // the defaults the connection was last made again for

  enum class Watch { healthy, confirming, filling };
  TimeEventHandle stallCheck_;
  Watch watch_ = Watch::healthy;
  std::int64_t stallCheckAtUs_ = 0;
};

}  // namespace pulse
