// The write under both programs' stdout and stderr, on real descriptors: it
// waits out a full non-blocking pipe, and names every other failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "errno_of.h"
#include "fake_platform.h"
#include "platform/file_handle.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ExitedWithCode;

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  // The reader then sees the end instead of waiting for bytes that never come.
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void writeNonBlocking() const { fcntl(write, F_SETFL, fcntl(write, F_GETFL) | O_NONBLOCK); }
  int read = -1;
  int write = -1;
};

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return bytes;
}

// Reads fd until `size` bytes or its end, pausing `pause` after each read.
std::vector<std::uint8_t> readAll(int fd, std::size_t size, std::chrono::milliseconds pause) {
  std::vector<std::uint8_t> got;
  std::uint8_t block[4096];
  while (got.size() < size) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), block, block + n);
    std::this_thread::sleep_for(pause);
  }
  return got;
}

// SIGPIPE ignored for the scope, so a gone reader shows as EPIPE.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~SigpipeIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

TEST(WriteAllToFileDescriptor, WaitsOutAFullNonBlockingPipeAndLosesNothing) {
  Pipe pipe;
  pipe.writeNonBlocking();
  // Sixteen times what the pipe holds, so the writer meets EAGAIN and partial
  // writes many times over while the reader takes 4 KiB a millisecond.
  const std::vector<std::uint8_t> sent = pattern(1 << 20);
  std::vector<std::uint8_t> received;
  std::thread reader([&] { received = readAll(pipe.read, sent.size(), 1ms); });
  EXPECT_EQ(errnoOf(writeAllToFileDescriptor(pipe.write, sent)), 0);
  pipe.closeWrite();
  reader.join();
  EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size() << " bytes, or out of order";
}

extern "C" void noteSignal(int) {}

TEST(WriteAllToFileDescriptor, ASignalDuringTheWaitDoesNotEndIt) {
  struct sigaction note {}, previous {};
  note.sa_handler = noteSignal;  // no SA_RESTART: poll returns EINTR
  sigaction(SIGUSR1, &note, &previous);
  Pipe pipe;
  pipe.writeNonBlocking();
  const std::vector<std::uint8_t> sent = pattern(256 << 10);
  std::atomic<int> result{-1};
  std::thread writer([&] { result = errnoOf(writeAllToFileDescriptor(pipe.write, sent)); });
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(50ms);
    pthread_kill(writer.native_handle(), SIGUSR1);
  }
  EXPECT_EQ(result, -1) << "the writer did not wait for the reader";
  std::vector<std::uint8_t> received;
  std::thread reader([&] { received = readAll(pipe.read, sent.size(), 0ms); });
  writer.join();
  pipe.closeWrite();
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(received == sent);
}

TEST(WriteAllToFileDescriptor, AReaderThatGoesDuringTheWaitGivesEpipe) {
  const SigpipeIgnored ignored;
  Pipe pipe;
  pipe.writeNonBlocking();
  std::atomic<int> result{-1};
  std::thread writer([&] { result = errnoOf(writeAllToFileDescriptor(pipe.write, pattern(256 << 10))); });
  std::this_thread::sleep_for(100ms);
  pipe.closeRead();
  writer.join();
  EXPECT_EQ(result, EPIPE);
}

struct FailureCase {
  const char* name;
  std::function<int()> open;  // the descriptor to write to; closed afterwards
  int expected;
};

TEST(WriteAllToFileDescriptor, NamesEveryOtherFailureByItsErrno) {
  const SigpipeIgnored ignored;
  const FailureCase cases[] = {
      {"full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
      {"reader gone",
       [] {
         int fds[2];
         pipe2(fds, O_CLOEXEC);
         ::close(fds[0]);
         return fds[1];
       },
       EPIPE},
      {"read-only descriptor", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }, EBADF},
      {"closed descriptor",
       [] {
         const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
         ::close(fd);
         return fd;
       },
       EBADF},
  };
  const std::vector<std::uint8_t> bytes = pattern(100);
  for (const FailureCase& c : cases) {
    const int fd = c.open();
    EXPECT_EQ(errnoOf(writeAllToFileDescriptor(fd, bytes)), c.expected) << c.name;
    ::close(fd);
  }
}

// The handle's write goes through the platform's seam; here the scripted
// platform fails it as a full disk would.
TEST(NSFileHandleWrite, ReportsTheFailureAsAPosixError) {
  fake::Installed platform;
  platform.backend.writeErrno[7] = ENOSPC;
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  NSError error;
  EXPECT_FALSE(NSFileHandle(7).writeData(bytes, &error));
  EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(error.code, ENOSPC);
  EXPECT_EQ(error.localizedDescription, "No space left on device");
}

bool isDevNull(int fd) {
  struct stat descriptor {}, devNull {};
  return fstat(fd, &descriptor) == 0 && stat("/dev/null", &devNull) == 0 && S_ISCHR(descriptor.st_mode) &&
         descriptor.st_rdev == devNull.st_rdev;
}

struct ReserveCase {
  std::vector<int> closed;
  ClosedStandardDescriptors expected;
};

TEST(ReserveStandardDescriptors, PutsDevNullOnEachClosedOneSoNoPipeTakesItsNumber) {
  const ReserveCase cases[] = {
      {{1}, {false, true, false}},
      {{0, 1, 2}, {true, true, true}},
      {{0, 2}, {true, false, true}},
      {{}, {false, false, false}},
  };
  for (const ReserveCase& c : cases) {
    // In a child: the test's own descriptors stay as they are.
    EXPECT_EXIT(
        {
          struct stat before {};
          fstat(1, &before);
          for (int fd : c.closed) ::close(fd);
          const ClosedStandardDescriptors got = reserveStandardDescriptors();
          int fds[2];
          bool ok = pipe(fds) == 0 && fds[0] > 2 && fds[1] > 2 && got.input == c.expected.input &&
                    got.output == c.expected.output && got.error == c.expected.error;
          for (int fd : c.closed) ok = ok && isDevNull(fd);
          struct stat after {};
          // An open stdout is left as it was.
          if (!c.expected.output) ok = ok && fstat(1, &after) == 0 && after.st_ino == before.st_ino;
          _exit(ok ? 0 : 3);
        },
        ExitedWithCode(0), "")
        << "closed: " << ::testing::PrintToString(c.closed);
  }
}

}  // namespace
