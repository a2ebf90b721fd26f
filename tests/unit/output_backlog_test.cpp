// The backlog under both programs' PCM: a reader that pauses costs the
// writer nothing, loses nothing within the limit, and past it gets silence
// for the oldest whole frames, the newest whole, every frame in its place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errno_of.h"
#include "fake_platform.h"
#include "platform/file_handle.h"
#include "platform/output_backlog.h"

namespace {

using namespace std::chrono_literals;

constexpr int fd = 9;

std::vector<std::uint8_t> stream(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
  return bytes;
}

// Bounded: the backlog's thread writes when the fake reader makes room.
bool waitForBytes(const fake::Backend& backend, std::size_t count) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (backend.written(fd).size() >= count) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

struct BacklogCase {
  const char* name;
  std::size_t limit;
  std::size_t frame;
  std::optional<std::size_t> room;  // what the reader takes before it pauses; unset, all
  std::vector<std::size_t> writes;
  // The reader gets the stream with [zeroFrom, zeroTo) as silence.
  std::size_t zeroFrom = 0;
  std::size_t zeroTo = 0;
};

TEST(OutputBacklog, APausedReaderGetsEveryFrameInItsPlace) {
  const BacklogCase cases[] = {
      {"a reader that keeps up", 1000, 2, std::nullopt, {100, 100, 100}},
      {"a pause within the limit loses nothing", 1000, 2, 0, {200, 200, 200}},
      {"past the limit the oldest frames give way to silence", 400, 2, 0, {300, 300, 300}, 0, 500},
      // 3 bytes went out: the fourth completes that frame before the silence.
      {"a frame begun on the descriptor is finished first", 400, 2, 3, {300, 300, 300}, 4, 500},
      {"a write larger than the limit keeps its newest frames", 100, 2, 0, {50, 500}, 0, 450},
      {"wider frames, a limit that is not whole frames", 10, 4, 6, {8, 8, 8}, 8, 16},
  };
  for (const BacklogCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Installed platform;
    if (c.room) platform.backend.setRoom(fd, *c.room);
    OutputBacklog backlog(fd, c.limit, c.frame);
    std::size_t total = 0;
    for (std::size_t size : c.writes) total += size;
    const std::vector<std::uint8_t> sent = stream(total);
    std::size_t offset = 0;
    for (std::size_t size : c.writes) {
      EXPECT_EQ(errnoOf(backlog.write({sent.data() + offset, size})), 0);
      offset += size;
    }
    if (!c.room) {
      // Written at once, on this thread: nothing waited for a thread.
      EXPECT_EQ(backlog.keptBytes(), 0u);
      EXPECT_EQ(platform.backend.written(fd).size(), total);
    } else {
      EXPECT_EQ(backlog.silenceBytes(), c.zeroTo - c.zeroFrom);
      // The limit, and the rest of a frame already begun.
      EXPECT_LE(backlog.keptBytes(), c.limit + c.frame - 1);
    }
    platform.backend.setRoom(fd, 1 << 20);
    ASSERT_TRUE(waitForBytes(platform.backend, total));
    std::vector<std::uint8_t> expected = sent;
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(c.zeroFrom),
              expected.begin() + static_cast<std::ptrdiff_t>(c.zeroTo), 0);
    const std::string got = platform.backend.written(fd);
    EXPECT_EQ(got, std::string(expected.begin(), expected.end()));
    // The writer goes on at once again once the reader has caught up.
    EXPECT_EQ(backlog.keptBytes(), 0u);
    EXPECT_EQ(errnoOf(backlog.write({sent.data(), 2})), 0);
    EXPECT_EQ(platform.backend.written(fd).size(), total + 2);
  }
}

TEST(OutputBacklog, AFailedWriteIsReportedNowOrByTheNextWrite) {
  const std::vector<std::uint8_t> bytes = stream(100);
  {
    SCOPED_TRACE("the reader has gone when the writer writes");
    fake::Installed platform;
    platform.backend.failWrites(fd, EPIPE);
    OutputBacklog backlog(fd, 1000, 2);
    EXPECT_EQ(errnoOf(backlog.write(bytes)), EPIPE);
    EXPECT_EQ(errnoOf(backlog.write(bytes)), EPIPE);
  }
  {
    SCOPED_TRACE("the reader goes during a pause");
    fake::Installed platform;
    platform.backend.setRoom(fd, 0);
    OutputBacklog backlog(fd, 1000, 2);
    EXPECT_EQ(errnoOf(backlog.write(bytes)), 0);
    platform.backend.failWrites(fd, ENOSPC);
    int result = 0;
    for (auto end = std::chrono::steady_clock::now() + 10s; result == 0 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(1ms);
      result = errnoOf(backlog.write(bytes));
    }
    EXPECT_EQ(result, ENOSPC);
  }
}

// The handle's write takes the backlog of its descriptor where there is one.
TEST(OutputBacklog, TheHandleOfItsDescriptorWritesThroughIt) {
  fake::Installed platform;
  platform.backend.setRoom(fd, 0);
  const std::vector<std::uint8_t> bytes = stream(64);
  NSError error;
  EXPECT_FALSE(outputBacklogFor(fd));
  keepOutputWhileReaderPauses(fd, 1000, 2);
  ASSERT_TRUE(outputBacklogFor(fd));
  EXPECT_FALSE(outputBacklogFor(fd + 1));
  EXPECT_TRUE(NSFileHandle(fd).writeData(bytes, &error));
  EXPECT_EQ(outputBacklogFor(fd)->keptBytes(), bytes.size());
  platform.backend.setRoom(fd, 1 << 20);
  EXPECT_TRUE(waitForBytes(platform.backend, bytes.size()));
}

// On real descriptors: a blocking pipe or socket is written without
// waiting, and the descriptor the parent shares keeps its blocking mode.
TEST(WriteWithoutWaiting, StopsAtAFullPipeOrSocketAndLeavesItsModeAlone) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int fds[2];
    ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : pipe2(fds, O_CLOEXEC), 0);
    const int reader = fds[0];
    // A number of its own: the way to write a descriptor is settled once
    // for the life of the process.
    const int writer = socket ? 201 : 200;
    ASSERT_EQ(dup3(fds[1], writer, O_CLOEXEC), writer);
    ::close(fds[1]);
    const std::vector<std::uint8_t> block = stream(4096);
    std::size_t sent = 0;
    long n = 0;
    // Blocking here would hang the test: each call returns, 0 once it is full.
    while ((n = countOrMinusErrno(writeWithoutWaiting(writer, block))) > 0) sent += static_cast<std::size_t>(n);
    EXPECT_EQ(n, 0);
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(fcntl(writer, F_GETFL) & O_NONBLOCK, 0);
    std::vector<std::uint8_t> drained(sent);
    std::size_t got = 0;
    while (got < sent) {
      const ssize_t r = ::read(reader, drained.data() + got, sent - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(errnoOf(waitUntilWritable(writer)), 0);
    EXPECT_GT(countOrMinusErrno(writeWithoutWaiting(writer, block)), 0);
    ::close(reader);
    ::close(writer);
  }
}

}  // namespace
