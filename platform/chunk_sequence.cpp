#include "platform/chunk_sequence.h"

#include <algorithm>
#include <cstring>

namespace audio {

void ChunkSequence::forgetStream() {
  if (!peeked_ || peekedSilence_) return;
  peeked_ = false;
  chunk_ = {};
  offset_ = 0;
}

bool ChunkSequence::peek(Chunk* chunk) {
  if (!peeked_) {
    if (silence_ > 0) {
      peekedSilence_ = true;
      chunk_ = Chunk{nullptr, piece_ > 0 ? std::min(silence_, piece_) : silence_};
    } else if (source_.nextChunk(&chunk_)) {
      peekedSilence_ = false;
    } else {
      return false;
    }
    peeked_ = true;
    offset_ = 0;
  }
  *chunk = Chunk{chunk_.data != nullptr ? chunk_.data + offset_ : nullptr, chunk_.bytes - offset_};
  return true;
}

void ChunkSequence::drop() {
  if (!peeked_) return;
  if (peekedSilence_) {
    silence_ -= chunk_.bytes;
  } else {
    source_.dropChunk();
  }
  peeked_ = false;
  chunk_ = {};
  offset_ = 0;
}

std::size_t ChunkSequence::read(std::uint8_t* out, std::size_t room) {
  Chunk chunk;
  if (room == 0 || !peek(&chunk)) return 0;
  const std::size_t take = std::min(room, chunk.bytes);
  if (chunk.data != nullptr) {
    std::memcpy(out, chunk.data, take);
  } else {
    std::memset(out, 0, take);
  }
  offset_ += take;
  if (offset_ == chunk_.bytes) drop();
  return take;
}

}  // namespace audio
