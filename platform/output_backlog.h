// What a reader that pauses has not taken yet. Writes go to the descriptor
// at once while it takes them, on the writer's own thread; when it would
// block, they are kept here, in order, and a thread of the backlog's own
// writes them as soon as the descriptor can take more. The writer never
// waits for the reader, and a healthy stream costs one lock per write.
//
// Past the limit the oldest whole frames give way to silence of the same
// length: memory stays bounded, the stream stays aligned, and a reader that
// counts frames still knows the time. The silence is a count, not bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/error.h"

class OutputBacklog {
 public:
  // limitBytes is rounded down to whole frames, and is at least one frame.
  OutputBacklog(int fd, std::size_t limitBytes, std::size_t frameBytes);
  // The backlog's thread finishes on its own once its wait returns.
  ~OutputBacklog();
  OutputBacklog(const OutputBacklog&) = delete;
  OutputBacklog& operator=(const OutputBacklog&) = delete;

  // Takes whole frames; or the errno of the write that failed: this one, or
  // one that the backlog's thread made since. After a failure nothing is
  // written any more.
  Result<void, int> write(std::span<const std::uint8_t> data);

  // For tests and figures: bytes and silence that wait now. The bytes are
  // at most the limit and the rest of a frame already begun.
  std::size_t keptBytes() const;
  std::uint64_t silenceBytes() const;

 private:
  struct State;
  const std::shared_ptr<State> state_;
};

// From now on writes to fd through NSFileHandle::writeData(data, error) go
// through a backlog of limitBytes. Call once, before the threads that write
// start; the backlog lives until the process ends.
void keepOutputWhileReaderPauses(int fd, std::size_t limitBytes, std::size_t frameBytes);
// The backlog of fd, or none.
OutputBacklog* outputBacklogFor(int fd);
