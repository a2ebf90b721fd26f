// A recording on PipeWire that outlives the graph under it: it records the
// node that a choice over the graph names (an output's, for what it plays,
// or an input), with a stream that may record that node and no other; when
// the graph changes it chooses again and opens a new stream; when a stream
// ends it tries again 300 ms later; while the server is gone it records
// nothing, and chooses again once the graph is back. Gaps and the clock are
// the shared flow's (recording_flow.h). Everything runs on the process's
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

class Capture final : public audio::Recording, private audio::RecordingFlow::Driver {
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

  // A stream on source, not ready yet; or why none could be asked for.
  Result<void, Failure> openStream(const std::string& source);
  void closeStream();
  void choose();
  void streamEvents();
  void retryIn(std::int64_t us);
  void arm(spa_source* timer, std::int64_t atUs);

  ClientLoop& loop_;
  const audio::RecordRequest request_;
  const audio::SourceChoice choose_;
  audio::RecordingFlow flow_;

  bool connected_ = true;
  audio::ServerSnapshot snapshot_;  // the graph at the last choice
  std::unique_ptr<NativeStream> stream_;
  spa_source* streamEvents_ = nullptr;
  std::string source_;  // what stream_ records
  NativeStream::State state_ = NativeStream::State::opening;
  bool paused_ = false;
  std::optional<Failure> ended_;  // why the last stream ended

  // One timer for each kind of action: choosing again after a failure, and
  // the flow's watch.
  spa_source* retry_ = nullptr;
  spa_source* watch_ = nullptr;
};

}  // namespace pipewire
