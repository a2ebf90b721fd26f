// A recording on PipeWire that outlives the graph under it: it records the
// node that a choice over the graph names (an output's, for what it plays,
// or an input), with a stream that may record that node and no other; when
// the graph changes it chooses again. The choices and retries are the shared
// loop's (recording_loop.h), gaps and the clock the shared flow's
// (recording_flow.h): this drives them. Everything runs on the process's
// PipeWire loop, or with its lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipewire/native_stream.h"
#include "platform/recording_flow.h"
#include "platform/recording_loop.h"

struct spa_source;

namespace pipewire {

class ClientLoop;

// The node that records a source name: an output's node, with monitor set,
// for its monitor's name; otherwise the name itself.
std::string nodeToRecord(const audio::ServerSnapshot& snapshot, const std::string& source, bool* monitor);

// The channel positions the pulse protocol gives a stream of channels by
// default, by its names: the same mix up or down on either back end.
std::vector<std::string> defaultPositions(std::uint32_t channels);

// The server's reason for a stream that could not record, as an error code.
int errorCodeOf(int error);

class Capture final : public audio::Recording,
                      private audio::RecordingFlow::Driver,
                      private audio::RecordingLoop::Driver {
 public:
  // With the lock held; let go of with it held, never on the loop.
  Capture(ClientLoop& loop, const audio::RecordRequest& request, audio::SourceChoice choose, Client& owner);
  ~Capture() override;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // With the lock held: records source (none when empty) and waits until
  // its stream is ready, or why it is not.
  Result<void, Failure> start(const std::string& source, const audio::ServerSnapshot& snapshot);

  // On the loop: the graph changed (or is back after a reconnection), or
  // the server went.
  void graphChanged(const audio::ServerSnapshot& snapshot);
  void serverGone();

  bool peek(audio::Chunk* chunk) override { return flow_.peek(chunk); }
  void drop() override { flow_.drop(); }
  std::size_t read(std::uint8_t* out, std::size_t room) override { return flow_.read(out, room); }

 private:
  std::int64_t nowUs() const override;
  void armWatch(std::int64_t atUs) override;
  bool streaming() const override;
  bool streamPeek(const std::uint8_t** data, std::size_t* bytes) override;
  void streamDrop() override;
  std::size_t streamReadableBytes() const override;

  Result<void, Failure> openStream(const std::string& source) override;
  void closeStream() override;
  // The graph is read as it changes: its state is the one the loop has.
  bool readState() override;
  void readStateSoon() override { readState(); }
  // The server's connection makes itself again, and says when it is back.
  bool reconnect() override { return true; }
  void armRetry(std::int64_t atUs) override { arm(retry_, atUs); }

  void streamEvents();
  void arm(spa_source* timer, std::int64_t atUs);

  ClientLoop& loop_;
  const audio::RecordRequest request_;
  audio::RecordingFlow flow_;
  audio::RecordingLoop recording_;

  std::unique_ptr<NativeStream> stream_;
  spa_source* streamEvents_ = nullptr;
  NativeStream::State state_ = NativeStream::State::opening;
  bool paused_ = false;

  // One timer for each kind of action: the loop's retry and the flow's watch.
  spa_source* retry_ = nullptr;
  spa_source* watch_ = nullptr;
};

}  // namespace pipewire
