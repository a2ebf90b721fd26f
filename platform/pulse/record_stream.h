// The stream a record session reads from one source: PulseAudio's record
// stream, or PipeWire's own where PipeWire carries the audio (audio_path.h).
// Both run their callbacks on the connection's loop thread, and are used
// there or with its lock held.
#pragma once

#include "platform/pulse/library.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/pulse/defaults_probe.h"

namespace pulse {

struct RecordSpec {
  const char* streamName = "";
  pa_sample_spec sampleSpec{};
  std::uint32_t fragmentBytes = 0;
  // What the server keeps for a reader that falls behind; 0 for its default.
  std::uint32_t bufferBytes = 0;
  // No audio for this long, where something is known to have stopped it
  // (no server, no stream, a new or suspended one), is a gap filled with
  // silence; a stream that is simply late is given a second.
  std::int64_t stallUs = 0;
  // Healthy audio runs this far ahead of the clock or behind it.
  std::int64_t slackUs = 0;
  // Keeps the virtual outputs prompt for a switch to them (warm_monitors.h).
  bool warmOutputs = false;
};

// Why a stream could not record: the server's error code, and the step that
// failed with the server's reason.
struct StreamFailure {
  int code = 0;
  std::string text;
};

class RecordStream {
 public:
  struct Listener {
    // Ready, or ended for good (the owner lets go of it then).
    virtual void streamStateChanged() = 0;
    // Its source was suspended or woke up.
    virtual void streamSuspendedChanged() = 0;
    virtual void streamReadable() = 0;

   protected:
    ~Listener() = default;
  };

  enum class State { opening, ready, ended };

  virtual ~RecordStream() = default;
  virtual State state() const = 0;
  virtual bool suspended() const = 0;
  virtual std::size_t readableBytes() const = 0;
  // The next chunk; false when none waits. A null data is a hole the server
  // left in the stream. drop() lets go of the chunk peeked last.
  virtual bool peek(const std::uint8_t** data, std::size_t* bytes) = 0;
  virtual void drop() = 0;
  // For a stream that ended before it was ready: the server's error code,
  // and the step that failed and why, in the server's words.
  virtual int errorCode() const = 0;
  virtual std::string errorText() const = 0;
};

// A record stream of the pulse protocol on source; nullptr when it cannot
// even be asked for.
std::unique_ptr<RecordStream> openPulseStream(pa_context* context, const RecordSpec& spec, const std::string& source,
                                              RecordStream::Listener& listener);

// A PipeWire stream on the node named target (an output's node, with monitor,
// for what it plays); nullptr when PipeWire cannot be reached, or the format
// is not one it is opened for here.
std::unique_ptr<RecordStream> openNativeStream(pa_mainloop_api* api, const RecordSpec& spec, const std::string& target,
                                               bool monitor, RecordStream::Listener& listener);

// PipeWire's own default nodes, watched on the connection's loop.
class NativeDefaults {
 public:
  virtual ~NativeDefaults() = default;
  // Their node names; nothing until PipeWire has told them, or once it is gone.
  virtual std::optional<Defaults> nodes() const = 0;
};
// changed runs on the loop whenever they change; nullptr where PipeWire
// cannot be reached.
std::unique_ptr<NativeDefaults> watchNativeDefaults(pa_mainloop_api* api, std::function<void()> changed);

}  // namespace pulse
