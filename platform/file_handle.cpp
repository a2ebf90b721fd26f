#include "platform/file_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/backend.h"

namespace {

// Until fd can take more bytes; 0, or the errno of a failed poll. What poll
// reports besides POLLOUT (POLLERR, POLLHUP, POLLNVAL) is left for the next
// write to name.
int waitUntilWritable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  for (;;) {
    if (::poll(&ready, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

int writeAllToFileDescriptor(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (const int pollError = waitUntilWritable(fd)) return pollError;
  }
  return 0;
}

NSError posixError(int errorNumber) { return NSError{"NSPOSIXErrorDomain", errorNumber, std::strerror(errorNumber)}; }

ClosedStandardDescriptors reserveStandardDescriptors() {
  ClosedStandardDescriptors closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isClosed(fd)) continue;
    *flags[fd] = true;
    // The lower ones are open by now, so open() takes exactly this number;
    // it stays open for the life of the process.
    [[maybe_unused]] const int reserved = ::open("/dev/null", O_RDWR);
  }
  return closed;
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleWithStandardOutput() {
  return std::make_shared<NSFileHandle>(STDOUT_FILENO);
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleWithStandardError() {
  return std::make_shared<NSFileHandle>(STDERR_FILENO);
}

void NSFileHandle::writeData(std::span<const std::uint8_t> data) const { platformBackend().write(fd_, data); }

bool NSFileHandle::writeData(std::span<const std::uint8_t> data, NSError* error) const {
  const int errorNumber = platformBackend().write(fd_, data);
  if (errorNumber == 0) return true;
  if (error != nullptr) *error = posixError(errorNumber);
  return false;
}
