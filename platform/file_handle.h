// Standard output and standard error as file handles. Every write goes out
// whole (short writes and interrupted calls are continued) in one call of the
// handle, so lines and PCM blocks from different threads never interleave.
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
  // Writes the bytes; false, with the reason in error, when not all went out.
  bool writeData(std::span<const std::uint8_t> data, NSError* error) const;

  int fileDescriptor() const { return fd_; }

 private:
  int fd_;
};

// The whole span to fd; 0 when all of it went out, else the errno.
int writeAllToFileDescriptor(int fd, std::span<const std::uint8_t> data);
