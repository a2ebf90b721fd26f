// What the capture objects (the screen-capture stream, the input queue) need
// of the back end that serves them: a connection to its server, its state,
// and recordings that outlive the graph under them. No server type here:
// either back end serves these, the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/chunk_sequence.h"
#include "platform/error.h"
#include "platform/server_snapshot.h"

namespace audio {

// The pulse protocol's error codes, which both back ends report, so that a
// failure gives the same status whichever server is behind it.
// Failure (platform/error.h) carries these codes.
enum ServerError : int {
  errorAccess = 1,
  errorInvalid = 3,
  errorNoEntity = 5,
  errorConnectionRefused = 6,
  errorTimeout = 8,
  errorBadState = 15,
  errorNotSupported = 19,
  errorUnknown = 20,
};

enum class SampleFormat { s16le, s16be, f32le, f32be };

struct RecordFormat {
  SampleFormat format = SampleFormat::f32le;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;

  std::size_t frameBytes() const {
    return (format == SampleFormat::s16le || format == SampleFormat::s16be ? 2u : 4u) * channels;
  }
  std::size_t bytesFor(std::int64_t us) const {
    return static_cast<std::size_t>(us * static_cast<std::int64_t>(rate) / 1000000) * frameBytes();
  }
  std::int64_t usFor(std::size_t bytes) const {
    return static_cast<std::int64_t>(bytes / frameBytes()) * 1000000 / static_cast<std::int64_t>(rate);
  }
};

struct RecordRequest {
  const char* streamName = "";
  RecordFormat format;
  std::uint32_t fragmentBytes = 0;
  // What the server keeps for a reader that falls behind; 0 for its default.
  std::uint32_t bufferBytes = 0;
  // No audio for this long, where something is known to have stopped it
  // (no server, no stream, a new or suspended one), is a gap filled with
  // silence; a stream that is simply late is given a second.
  std::int64_t stallUs = 0;
  // Healthy audio runs this far ahead of the clock or behind it.
  std::int64_t slackUs = 0;
  // Keeps the virtual outputs prompt for a switch to them, where the server
  // needs it (PulseAudio's).
  bool warmOutputs = false;
};

// The name of the source to record, or empty for none (silence) until the
// server's state changes.
using SourceChoice = std::function<std::string(const ServerSnapshot&)>;

// What a recording has waiting: the stream's chunks and the silence that
// stands in for audio that did not come, in one order; silence has no data.
class ChunkReader {
 public:
  virtual bool peek(Chunk* chunk) = 0;
  virtual void drop() = 0;
  // Copies up to room bytes (silence as zeros); 0 when none wait.
  virtual std::size_t read(std::uint8_t* out, std::size_t room) = 0;

 protected:
  ~ChunkReader() = default;
};

class Recording : public ChunkReader {
 public:
  struct Client {
    // Chunks wait: take them from waiting. Called with the server's lock
    // held, on its loop, and possibly before record() has returned the
    // recording: the first audio may come while its stream is still being
    // waited for, so the client reads from what it is handed, not from what
    // it holds.
    virtual void readable(ChunkReader& waiting) = 0;

   protected:
    ~Client() = default;
  };

  virtual ~Recording() = default;
};

class AudioServer {
 public:
  virtual ~AudioServer() = default;
  // The server's loop runs every callback; other threads hold its lock.
  virtual void lock() = 0;
  virtual void unlock() = 0;

  // With the lock held: the server's state now, or why it cannot be read.
  virtual Result<ServerSnapshot, Failure> snapshot() = 0;
  // With the lock held: records source (none when empty), waits until its
  // stream is ready, then follows choose. It must be let go of with the
  // lock held, never on the loop.
  virtual Result<std::unique_ptr<Recording>, Failure> record(const RecordRequest& request, SourceChoice choose,
                                                             Recording::Client& client, const std::string& source) = 0;

  class Lock {
   public:
    explicit Lock(AudioServer& server) : server_(server) { server_.lock(); }
    ~Lock() { server_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    AudioServer& server_;
  };
};

// How a program's back end opens its server, or why it cannot be reached.
using ServerOpener = Result<std::shared_ptr<AudioServer>, Failure> (*)(const char* clientName);

}  // namespace audio
