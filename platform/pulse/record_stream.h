// The stream a record session reads from one source. It runs its callbacks
// on the connection's loop thread, and is used there or with its lock held.
#pragma once

#include "platform/pulse/library.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/recording.h"

namespace pulse {

// What to record, and the same in the pulse protocol's terms.
struct RecordSpec {
  audio::RecordRequest request;
  pa_sample_spec sampleSpec{};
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

}  // namespace pulse
