// A record stream straight from PipeWire, without the pulse protocol's
// translation in the server. It records one node, named by the caller, and
// nothing else: the session manager is told neither to move it nor to fall
// back to another node, and the links it makes are checked against the
// registry (stream_watch.h), so audio flows only while the one link into the
// stream comes from that node. A stream linked elsewhere, or whose node goes,
// ends.
//
// Audio is copied into a ring on PipeWire's data thread, and the owner learns
// of audio and of changes of state by an event file descriptor, which it
// watches on the process's PipeWire loop and answers there with takeEvents(),
// peek() and drop().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pipewire/client_loop.h"
#include "platform/pipewire/stream_watch.h"
#include "platform/recording.h"

struct pw_registry;
struct pw_stream;

namespace pipewire {

struct Library;

using audio::SampleFormat;

struct StreamSpec {
  std::string name;  // the stream's node and application name
  std::string target;  // the node to record
  bool monitor = false;  // the target is an output: record what it plays
  SampleFormat format = SampleFormat::f32le;
  std::uint32_t rate = 0;
  // The channels' positions, as the pulse protocol names them (mono,
  // front-left, lfe, aux0, ...): PipeWire mixes up and down between them
  // and its node's as pipewire-pulse does.
  std::vector<std::string> positions;
};

class NativeStream final : private StreamWatch::Driver {
 public:
  using State = StreamWatch::State;

  // With the loop's lock held: asks the server for the stream; or why not:
  // what it describes is not a stream it can open, or the server refuses it.
  // The loop outlives the stream.
  static Result<std::unique_ptr<NativeStream>, Failure> open(ClientLoop& client, const StreamSpec& spec);
  ~NativeStream();
  NativeStream(const NativeStream&) = delete;
  NativeStream& operator=(const NativeStream&) = delete;

  // Readable while events wait: watch it for input on the owner's loop.
  int eventFd() const { return notifier_.fd(); }
  // On the owner's thread: clears the event file descriptor; then read the
  // state and the audio.
  void takeEvents();

  // opening until the stream's one link comes from its node; ended for good
  // when anything else happens (no such node, a wrong link, the node gone,
  // the server gone).
  State state() const { return watch_.state(); }
  // Once ended: why, as an errno value and in words that name the step.
  int endError() const { return watch_.endError(); }
  const std::string& endReason() const { return watch_.endReason(); }
  // Linked, but the graph does not run it (its node is suspended).
  bool paused() const { return watch_.paused(); }
  std::size_t readableBytes() const;
  // The next contiguous piece of audio; false when none waits. drop() lets
  // go of the piece peeked last.
  bool peek(const std::uint8_t** data, std::size_t* bytes);
  void drop();

 private:
  struct Listeners;
  NativeStream(const Library& lib, ClientLoop& client, const StreamSpec& spec);
  // Or the step that failed, with its reason.
  Result<void, std::string> start();
  // On the loop thread, with the lock held: the listeners, the registry and the stream.
  Result<void, std::string> connectStream();
  void stop();
  std::uint32_t selfNode() const override;
  void notify() override;
  // On the data thread.
  void process();
  // Copies whole frames into the ring; what does not fit is lost.
  void store(const std::uint8_t* from, std::size_t bytes);

  const Library& lib_;
  ClientLoop& client_;
  bool started_ = false;
  const StreamSpec spec_;
  const std::size_t frameBytes_;
  Notifier notifier_;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  std::unique_ptr<Listeners> listeners_;
  StreamWatch watch_;

  // One producer (the data thread), one consumer (the owner).
  std::vector<std::uint8_t> ring_;
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> read_{0};
  std::size_t peeked_ = 0;  // owner
};

}  // namespace pipewire
