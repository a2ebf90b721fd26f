// Standard output and standard error as file handles. Every write goes out
// whole in one call of the handle, so lines and PCM blocks from different
// threads never interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/error.h"

class NSFileHandle {
 public:
  explicit NSFileHandle(int fileDescriptor) : fd_(fileDescriptor) {}

  static std::shared_ptr<NSFileHandle> fileHandleWithStandardOutput();
  static std::shared_ptr<NSFileHandle> fileHandleWithStandardError();

  // Writes the bytes; the outcome is not reported.
  void writeData(std::span<const std::uint8_t> data) const;
  // Writes the bytes as writeAllToFileDescriptor does. True when every byte
  // went out; otherwise false, with posixError of the failed call in error.
  bool writeData(std::span<const std::uint8_t> data, NSError* error) const;

 private:
  int fd_;
};

// The way to write a descriptor without waiting for its reader, settled
// when it is made. A pipe or a terminal is written through a description of
// the process's own in non-blocking mode (kept open for the life of the
// process): the blocking one is shared with the parent and whoever else
// holds it, and its mode is theirs. A socket is written with MSG_DONTWAIT; a
// regular file never waits. Where no such description can be had (the
// reader has gone already), fd is written as it is.
class WriteRoute {
 public:
  explicit WriteRoute(int fd);

  // Writes what the descriptor takes now: the count of bytes written (0
  // when it takes none now), or the errno. An interrupted call is repeated;
  // a reader that has gone gives -EPIPE (SIGPIPE first, as for any write).
  Result<std::size_t, int> writeSome(std::span<const std::uint8_t> data) const;

 private:
  int fd_;
  bool socket_ = false;
};

// A WriteRoute for fd, settled at the first call for fd and kept: for a
// descriptor written now and then. A writer that writes often keeps a
// WriteRoute of its own.
Result<std::size_t, int> writeWithoutWaiting(int fd, std::span<const std::uint8_t> data);

// Until fd can take more bytes, or the errno of a failed poll. What poll
// reports besides POLLOUT (POLLERR, POLLHUP) is left for the next write to
// name.
Result<void, int> waitUntilWritable(int fd);

// A write into a closed pipe raises SIGPIPE on the thread that made it, also
// on a thread that blocks signals (the audio server's loop does).
void letSigpipeThrough();

// Writes the whole span to fd, and succeeds once every byte has gone out.
// A short write is continued and an interrupted call (EINTR) repeated. A
// descriptor in non-blocking mode that cannot take more (EAGAIN) is waited
// for with poll until it can, then written on: a slow reader costs time, as
// with a blocking descriptor, never bytes. Any other failure is the errno
// of the call that failed, at once: EPIPE when the reader has gone
// (where SIGPIPE is not blocked or ignored, it arrives first), ENOSPC, EIO,
// EBADF and the rest as the system reports them. The bytes before the
// failure may have gone out.
Result<void, int> writeAllToFileDescriptor(int fd, std::span<const std::uint8_t> data);

// A system error as the platform reports it: NSPOSIXErrorDomain, the errno
// as the code, strerror's text as the description.
NSError posixError(int errorNumber);

// Which of the standard descriptors 0, 1 and 2 were closed.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens /dev/null on each of 0, 1 and 2 that is closed, so that no
// descriptor the process makes later (a pipe, a socket) can take a standard
// number and receive what was meant for it. Call it first of all, before
// anything opens a descriptor; it says which ones were closed.
ClosedStandardDescriptors reserveStandardDescriptors();
