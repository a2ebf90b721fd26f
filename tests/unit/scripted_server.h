// An audio server for the capture objects (the screen-capture stream, the
// input queue), scripted: its state and failures are set by the test, and
// a recording hands on the chunks the test queues, audio or silence. The
// test plays the server's loop by calling the client's readable().
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/recording.h"

namespace scripted {

// Chunks in order, each audio bytes or silence of a length.
class Chunks final : public audio::ChunkReader {
 public:
  void audio(std::vector<std::uint8_t> bytes) { waiting_.push_back({std::move(bytes), 0}); }
  void silence(std::size_t bytes) { waiting_.push_back({{}, bytes}); }
  bool empty() const { return waiting_.empty(); }

  bool peek(audio::Chunk* chunk) override {
    if (waiting_.empty()) return false;
    const Piece& front = waiting_.front();
    *chunk = front.silence > 0 ? audio::Chunk{nullptr, front.silence - taken_}
                               : audio::Chunk{front.bytes.data() + taken_, front.bytes.size() - taken_};
    return true;
  }
  void drop() override {
    waiting_.pop_front();
    taken_ = 0;
  }
  std::size_t read(std::uint8_t* out, std::size_t room) override {
    std::size_t done = 0;
    audio::Chunk chunk;
    while (done < room && peek(&chunk)) {
      const std::size_t n = std::min(room - done, chunk.bytes);
      if (chunk.data != nullptr) {
        std::memcpy(out + done, chunk.data, n);
      } else {
        std::memset(out + done, 0, n);
      }
      done += n;
      if (n == chunk.bytes) {
        drop();
      } else {
        taken_ += n;
      }
    }
    return done;
  }

 private:
  struct Piece {
    std::vector<std::uint8_t> bytes;
    std::size_t silence;
  };
  std::deque<Piece> waiting_;
  std::size_t taken_ = 0;
};

struct Server final : audio::AudioServer {
  // The recording the server hands out: what waits for its client when the
  // client reads of its own accord.
  struct Session final : audio::Recording {
    explicit Session(Chunks& chunks) : waiting(chunks) {}
    bool peek(audio::Chunk* chunk) override { return waiting.peek(chunk); }
    void drop() override { waiting.drop(); }
    std::size_t read(std::uint8_t* out, std::size_t room) override { return waiting.read(out, room); }
    Chunks& waiting;
  };

  std::recursive_mutex mutex;
  audio::ServerSnapshot state;
  std::optional<Failure> snapshotFails;
  std::optional<Failure> recordFails;

  // What record() was asked, and by whom.
  int records = 0;
  audio::RecordRequest request;
  std::string source;
  audio::SourceChoice choose;
  audio::Recording::Client* client = nullptr;
  Chunks waiting;

  void lock() override { mutex.lock(); }
  void unlock() override { mutex.unlock(); }

  Result<audio::ServerSnapshot, Failure> snapshot() override {
    if (snapshotFails) return *snapshotFails;
    return Result<audio::ServerSnapshot, Failure>::success(state);
  }

  Result<std::unique_ptr<audio::Recording>, Failure> record(const audio::RecordRequest& asked,
                                                            audio::SourceChoice choice, audio::Recording::Client& by,
                                                            const std::string& recorded) override {
    ++records;
    if (recordFails) return *recordFails;
    request = asked;
    source = recorded;
    choose = std::move(choice);
    client = &by;
    return Result<std::unique_ptr<audio::Recording>, Failure>::success(std::make_unique<Session>(waiting));
  }

  // The server's loop: what waits now is handed to the client.
  void deliver() {
    std::lock_guard guard(mutex);
    if (client != nullptr) client->readable(waiting);
  }
};

}  // namespace scripted
