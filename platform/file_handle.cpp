/*
 * Writes bytes to descriptors in two ways: one stays until everything is out, the other passes on
 * what a single write takes and reports how much. The second uses a route chosen at the first
 * write to a descriptor number and shared by later calls. NSFileHandle sits on top, sending data
 * to a backlog or the platform backend and turning errno values into NSError.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/backend.h"
#include "platform/output_backlog.h"

namespace {

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

Result<void, int> waitUntilWritable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  for (;;) {
    // Poll also returns for a hang-up or an error on the descriptor; that counts as success here,
    // and the next write reports the cause.
    if (::poll(&ready, 1, -1) >= 0) return Result<void, int>::success();
    if (errno != EINTR) return Result<void, int>::failure(errno);
  }
}

WriteRoute::WriteRoute(int fd) : fd_(fd) {
  struct stat status {};
  const int flags = ::fcntl(fd, F_GETFL);
  // A descriptor that is already non-blocking, or cannot be examined, is used as it is.
  if (flags < 0 || (flags & O_NONBLOCK) != 0 || ::fstat(fd, &status) != 0) return;
  if (S_ISSOCK(status.st_mode)) {
    socket_ = true;
  } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
    // Fails where the reader has gone already: the write then says EPIPE.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Opening the /proc path gives a new file description with its own flags. Setting O_NONBLOCK
    // on fd itself would change it for every process sharing it. If the open fails, fd stays in
    // use.
    if (const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); own >= 0) fd_ = own;
  }
}

Result<std::size_t, int> WriteRoute::writeSome(std::span<const std::uint8_t> data) const {
  for (;;) {
    const ssize_t n =
        socket_ ? ::send(fd_, data.data(), data.size(), MSG_DONTWAIT) : ::write(fd_, data.data(), data.size());
    if (n >= 0) return Result<std::size_t, int>::success(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    // A full pipe or socket is no error: 0 tells the caller to wait and try again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Result<std::size_t, int>::success(0);
    return Result<std::size_t, int>::failure(errno);
  }
}

Result<std::size_t, int> writeWithoutWaiting(int fd, std::span<const std::uint8_t> data) {
  static std::mutex mutex;
  static std::map<int, WriteRoute> routes;
  // The lock covers only the lookup, and the route is copied out, so a slow write holds up no
  // other. Routes are kept by number, so a number must go on meaning the same file.
  const WriteRoute route = [&] {
    std::lock_guard lock(mutex);
    return routes.try_emplace(fd, fd).first->second;
  }();
  return route.writeSome(data);
}

// Changes the calling thread's mask only, so each thread that needs it must call it.
void letSigpipeThrough() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

Result<void, int> writeAllToFileDescriptor(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A write may take only a part: if 6 of 10 bytes go out, the next one starts at offset 6 with
    // 4.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Result<void, int>::failure(errno);
    if (Result<void, int> waited = waitUntilWritable(fd); !waited.ok()) return waited;
  }
  return Result<void, int>::success();
}

NSError posixError(int errorNumber) { return NSError{"NSPOSIXErrorDomain", errorNumber, std::strerror(errorNumber)}; }

// Keeps a file opened later from getting number 0, 1 or 2 and receiving what is meant for standard
// output or error.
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
  OutputBacklog* const backlog = outputBacklogFor(fd_);
  const Result<void, int> written = backlog != nullptr ? backlog->write(data) : platformBackend().write(fd_, data);
  if (written.ok()) return true;
  if (error != nullptr) *error = posixError(written.error());
  return false;
}
