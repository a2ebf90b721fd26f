// What a record session hands its client, in the order of time: the
// stream's chunks, and silence that stands in for audio that did not come
// (a gap before a new stream's first audio, a stall). Silence is a chunk
// with no data, so every client reads the two alike and in one order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

// A piece of the stream: data is null where silence stands in.
struct Chunk {
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
};

class ChunkSequence {
 public:
  struct Source {
    // The stream's next chunk, whole; false when there is none now.
    virtual bool nextChunk(Chunk* chunk) = 0;
    virtual void dropChunk() = 0;

   protected:
    ~Source() = default;
  };

  // Silence goes out in pieces of at most silencePiece bytes.
  ChunkSequence(Source& source, std::size_t silencePiece) : source_(source), piece_(silencePiece) {}

  // Silence for what came before the stream's next chunk, after a chunk
  // that is already being taken.
  void addSilence(std::size_t bytes) { silence_ += bytes; }
  // The stream's chunks are gone with it: one being taken is forgotten;
  // silence still owed stays.
  void forgetStream();

  // The next chunk to hand on, whole; false when there is none now.
  bool peek(Chunk* chunk);
  void drop();
  // Copies up to room bytes (silence as zeros); 0 when none wait.
  std::size_t read(std::uint8_t* out, std::size_t room);

 private:
  Source& source_;
  const std::size_t piece_;
  std::size_t silence_ = 0;
  // A chunk peeked and not yet dropped; offset_ bytes of it already read.
  bool peeked_ = false;
  bool peekedSilence_ = false;
  Chunk chunk_;
  std::size_t offset_ = 0;
};

}  // namespace audio
