// The order in which a record session hands on audio and the silence that
// stands in for audio that did not come: the silence for a gap lies before
// the audio that follows it, whichever client reads.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/chunk_sequence.h"

namespace {

using audio::Chunk;
using audio::ChunkSequence;

// A stream whose chunks are letters; a hole is a chunk of '.' without data.
struct ScriptedStream final : ChunkSequence::Source {
  std::deque<std::string> chunks;
  bool nextChunk(Chunk* chunk) override {
    if (chunks.empty()) return false;
    const std::string& front = chunks.front();
    const bool hole = front[0] == '.';
    *chunk = Chunk{hole ? nullptr : reinterpret_cast<const std::uint8_t*>(front.data()), front.size()};
    return true;
  }
  void dropChunk() override { chunks.pop_front(); }
};

// "+XYZ": the stream delivers a chunk; "~3": 3 bytes of silence are owed;
// "r4": a client reads up to 4 bytes; "p": a client takes whole chunks with
// peek and drop until none is left; "x": the stream closes.
struct Case {
  const char* what;
  std::vector<std::string> steps;
  std::string handedOn;  // silence and holes read as '0', pieces taken whole with '|' after each
};

std::string run(const Case& c) {
  ScriptedStream stream;
  ChunkSequence sequence(stream, 4);
  std::string out;
  for (const std::string& step : c.steps) {
    if (step[0] == '+') {
      stream.chunks.push_back(step.substr(1));
    } else if (step[0] == '~') {
      sequence.addSilence(std::stoul(step.substr(1)));
    } else if (step[0] == 'r') {
      std::vector<std::uint8_t> room(std::stoul(step.substr(1)));
      for (std::size_t n; (n = sequence.read(room.data(), room.size())) > 0;) {
        for (std::size_t i = 0; i < n; ++i) out += room[i] == 0 ? '0' : static_cast<char>(room[i]);
        if (n < room.size()) continue;
        break;
      }
    } else if (step[0] == 'p') {
      for (Chunk chunk; sequence.peek(&chunk); sequence.drop()) {
        for (std::size_t i = 0; i < chunk.bytes; ++i) out += chunk.data != nullptr ? static_cast<char>(chunk.data[i]) : '0';
        out += '|';
      }
    } else if (step[0] == 'x') {
      sequence.forgetStream();
      stream.chunks.clear();
    }
  }
  return out;
}

TEST(ChunkSequence, SilenceStandsInItsPlaceAmongTheAudio) {
  const Case cases[] = {
      {"audio alone passes as it came", {"+abc", "+def", "r4", "r4"}, "abcdef"},
      // The new stream's audio is already waiting when the gap before it is
      // known: its silence still comes first.
      {"a new stream's gap comes before its first audio", {"+abcdef", "~4", "r3", "r3", "r10"}, "0000abcdef"},
      {"the same for a client that takes whole chunks", {"+abcdef", "~4", "p"}, "0000|abcdef|"},
      {"a stall after a chunk that is being taken comes after it", {"+abcdef", "r2", "~2", "+gh", "r10"},
       "abcdef00gh"},
      {"silence goes in pieces of at most a fragment", {"~10", "p"}, "0000|0000|00|"},
      {"a hole reads as silence", {"+ab", "+...", "+cd", "r10"}, "ab000cd"},
      {"a stream that closes loses the rest of its chunk, not the silence owed",
       {"+abcdef", "r2", "~2", "x", "+gh", "~2", "r10"}, "ab0000gh"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c), c.handedOn) << c.what;
}

}  // namespace
