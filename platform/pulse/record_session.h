// A recording that outlives the audio graph under it. It records the source
// that a choice over the server's state names, with a stream the server may
// not move elsewhere; when the state changes (devices come and go, the
// default changes) it chooses again; when the server goes it reconnects.
// The choices and retries are the shared loop's (recording_loop.h), gaps and
// the clock the shared flow's (recording_flow.h): this drives them over
// libpulse, and what only pipewire-pulse needs is its own unit
// (pipewire_pulse_quirks.h). Everything runs on the connection's loop
// thread, or with its lock held.
#pragma once

#include "platform/pulse/library.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pulse/connection.h"
#include "platform/pulse/handles.h"
#include "platform/pulse/loop_timer.h"
#include "platform/pulse/pipewire_pulse_quirks.h"
#include "platform/pulse/record_stream.h"
#include "platform/pulse/server_snapshot.h"
#include "platform/pulse/warm_monitors.h"
#include "platform/recording_flow.h"
#include "platform/recording_loop.h"

namespace pulse {

using audio::SourceChoice;

class RecordSession final : public audio::Recording,
                            private RecordStream::Listener,
                            private audio::RecordingFlow::Driver,
                            private audio::RecordingLoop::Driver,
                            private PipewirePulseQuirks::Session {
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

  void streamStateChanged() override;
  void streamSuspendedChanged() override { flow_.watchClosely(); }
  void streamReadable() override { flow_.audioReady(); }

  std::int64_t nowUs() const override { return monotonicUs(); }
  void armWatch(std::int64_t atUs) override { watch_.at(atUs); }
  bool streaming() const override;
  bool streamPeek(const std::uint8_t** data, std::size_t* bytes) override;
  void streamDrop() override;
  std::size_t streamReadableBytes() const override;

  Result<void, Failure> openStream(const std::string& source) override;
  void closeStream() override;
  bool readState() override;
  void readStateSoon() override { reread_.at(monotonicUs()); }
  bool reconnect() override { return connection_->good() || connection_->reconnect(); }
  void armRetry(std::int64_t atUs) override { retry_.at(atUs); }

  const audio::ServerSnapshot& state() const override { return recording_.state(); }
  void readStateAgain() override { recording_.stateChanged(); }
  void connectionStale() override;

  void contextChanged();
  // Lets go of everything the context holds, before it goes.
  void dropServer();
  void watchServer();
  void stateRead(bool complete);
  void retryDue();

  const std::shared_ptr<Connection> connection_;
  const RecordSpec spec_;
  audio::RecordingFlow flow_;
  audio::RecordingLoop recording_;

  std::unique_ptr<RecordStream> stream_;
  WarmMonitors warm_;
  PipewirePulseQuirks quirks_;

  OperationHandle subscription_;
  // Kept after it answers: it goes when the next reading begins, never
  // inside its own callback.
  std::unique_ptr<SnapshotReading> reading_;
  // The loop's retry: reconnects, or reads the state again.
  LoopTimer retry_;
  // Reads the state again outside the callback of the reading that ended.
  LoopTimer reread_;
  bool staleConnection_ = false;  // retry_ makes the connection again
  LoopTimer watch_;  // the flow's
};

}  // namespace pulse
