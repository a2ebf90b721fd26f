#include "platform/file_handle.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/backend.h"

int writeAllToFileDescriptor(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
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
  if (error != nullptr) *error = NSError{"NSPOSIXErrorDomain", errorNumber, std::strerror(errorNumber)};
  return false;
}
