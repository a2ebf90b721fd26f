#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "fake_platform.h"
#include "pindrel/capture.h"
#include "pindrel/globals.h"
#include "pindrel/options.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::StrEq;
using pindrel::Action;

// `uid` is what the global must hold after the loop; nullopt (not given) and an empty string
// (given as empty) are different results.
struct OptionCase {
  std::vector<const char*> arguments;
  Action action;
  std::optional<std::string> uid;
};

TEST(PindrelOptionLoop, ReadsLeftToRightAndStopsAtTheFirstAction) {
  // --uid takes the next word whatever it looks like, so "--uid --list" captures with the uid
  // "--list". The last --uid wins, one without a value changes nothing, and unknown words are
  // skipped.
  const OptionCase cases[] = {
      {{}, Action::capture, std::nullopt},
      {{"--route", "--list"}, Action::printRoute, std::nullopt},
      {{"--list", "--route"}, Action::listDevices, std::nullopt},
      {{"--uid", "mic", "--list"}, Action::listDevices, "mic"},
      {{"--uid"}, Action::capture, std::nullopt},
      {{"--uid", "--list"}, Action::capture, "--list"},
      {{"--uid", "a", "--uid", "b"}, Action::capture, "b"},
      {{"--uid", ""}, Action::capture, ""},
      {{"-h", "--help", "--LIST", "--uid=mic", "--listx", "word"}, Action::capture, std::nullopt},
      {{"--uid", "a", "--uid"}, Action::capture, "a"},
      {{"--route", "--uid", "x"}, Action::printRoute, std::nullopt},  // what follows the action stays unread
  };
  for (const OptionCase& c : cases) {
    // The loop leaves uid alone when no --uid has a value, so the previous case's value would
    // otherwise show up in this one.
    pindrel::uid.reset();
    pindrel::args.assign(c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(pindrel::runOptionLoop(), c.action);
    EXPECT_EQ(pindrel::uid, c.uid);
  }
}

class PindrelStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    pindrel::errH = std::make_shared<NSFileHandle>(2);
    pindrel::uid.reset();
    installed.backend.queue->tracing = true;
  }
  // Looks the queue up on each call, because a test may put a new one in the backend.
  fake::FakeQueue& queue() { return *installed.backend.queue; }
  fake::Installed installed;
};

// The fake queue's trace of the first `count` buffers allocated and enqueued.
std::string buffersEnqueued(int count) {
  // Each buffer is enqueued before the next is allocated. 3200 bytes are a tenth of a second at
  // 16000 Hz with 2 bytes a frame.
  std::string trace;
  for (int i = 0; i < count; ++i) trace += "fake: allocate 3200\nfake: enqueue " + std::to_string(i) + "\n";
  return trace;
}

// `script` sets the fault on a fresh backend. `stderrText` is the whole output, trace included, so
// a step run after the failure would show as an extra line.
struct StartFailure {
  const char* name;
  std::function<void(fake::Backend&)> script;
  std::optional<std::string> uid;
  int status;
  std::string stderrText;
};

TEST_F(PindrelStartup, EachFailureEndsWithItsLineAndStatus) {
  // An empty uid still counts as given: the property is set, and the trace has two spaces around
  // the empty name. allocateFailsAt counts from 0, so 1 lets the first buffer through and fails
  // the second. The lowest status is written as -2147483647 - 1 because 2147483648 does not fit an
  // int.
  const StartFailure failures[] = {
      {"refused connection", [](fake::Backend& b) { b.newInputStatus = -6; }, std::nullopt, 1,
       "[pindrel] AudioQueueNewInput 失败 -6\n"},
      {"four-character status", [](fake::Backend& b) { b.newInputStatus = 1718449215; }, std::nullopt, 1,
       "[pindrel] AudioQueueNewInput 失败 1718449215\n"},
      {"no queue", [](fake::Backend& b) { b.newInputGivesQueue = false; }, std::nullopt, 1, ""},
      {"device refused", [](fake::Backend& b) { b.queue->setPropertyStatus = -5; }, "nosuch", 2,
       "fake: setProperty aqcd nosuch 8\n[pindrel] 设置设备失败 -5\n"},
      {"empty device", [](fake::Backend& b) { b.queue->setPropertyStatus = -5; }, "", 2,
       "fake: setProperty aqcd  8\n[pindrel] 设置设备失败 -5\n"},
      {"second allocation",
       [](fake::Backend& b) { b.queue->allocateFailsAt = 1, b.queue->allocateStatus = -3; }, std::nullopt, 1,
       buffersEnqueued(1) + "fake: allocate 3200\n[pindrel] AllocateBuffer 失败 -3\n"},
      {"start", [](fake::Backend& b) { b.queue->startStatus = -2147483647 - 1; }, std::nullopt, 1,
       buffersEnqueued(3) + "fake: start\n[pindrel] AudioQueueStart 失败 -2147483648\n"},
  };
  for (const StartFailure& f : failures) {
    // The scripts run in this process, not in the child, so what the last one changed has to be
    // undone here.
    installed.backend.newInputStatus = 0;
    installed.backend.newInputGivesQueue = true;
    installed.backend.queue = std::make_unique<fake::FakeQueue>();
    installed.backend.queue->tracing = true;
    pindrel::uid = f.uid;
    f.script(installed.backend);
    EXPECT_EXIT(pindrel::startCapture(), ExitedWithCode(f.status), StrEq(f.stderrText)) << f.name;
  }
}

TEST_F(PindrelStartup, StartsWithTheDescribedStreamAndRunsTheLoop) {
  pindrel::uid = "Micro Überall";
  // The first block the run loop runs proves it runs, and checks the set-up.
  // Queued in the child alone: left here, it would end the next test's child.
  EXPECT_EXIT(
      {
        CFRunLoopPerformBlock(CFRunLoopGetMain(), [this] {
          const AudioStreamBasicDescription& f = *installed.backend.inputFormat;
          const bool described = f.mSampleRate == 16000.0 && f.mFormatID == 0x6C70636D && f.mFormatFlags == 0xC &&
                                 f.mBytesPerPacket == 2 && f.mFramesPerPacket == 1 && f.mBytesPerFrame == 2 &&
                                 f.mChannelsPerFrame == 1 && f.mBitsPerChannel == 16 && f.mReserved == 0;
          const bool wired = installed.backend.inputCallback == &pindrel::onInput &&
                             installed.backend.inputRunLoop == CFRunLoopGetMain() && queue().enqueued.size() == 3 &&
                             pindrel::bufferBytes == 3200;
          _exit(described && wired ? 0 : 3);
        });
        pindrel::startCapture();
      },
      ExitedWithCode(0),
      StrEq("fake: setProperty aqcd Micro Überall 8\n[pindrel] 使用设备 Micro Überall\n" + buffersEnqueued(3) +
            "fake: start\n[pindrel] 开始采集 16000Hz 1ch s16le\n"));
}

// Works on a single 3200-byte buffer from the fake queue without going through startCapture().
// Tracing is off unless a test turns it back on.
class OnInput : public PindrelStartup {
 protected:
  void SetUp() override {
    PindrelStartup::SetUp();
    queue().tracing = false;
    pindrel::out = std::make_shared<NSFileHandle>(1);
    AudioQueueBufferRef b = nullptr;
    queue().allocateBuffer(3200, &b);
    buffer = b;
  }
  AudioQueueBufferRef buffer = nullptr;
};

TEST_F(OnInput, WritesTheValidBytesInOneWriteAndHandsTheBufferBack) {
  auto* bytes = static_cast<std::uint8_t*>(buffer->mAudioData);
  // As 7 and 256 share no factor, every run of 256 bytes holds each byte value once, zero and line
  // feed included.
  for (int i = 0; i < 3200; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  // One less than the capacity, and odd: the write must follow the valid size, neither filling up
  // to 3200 nor rounding to whole samples.
  buffer->mAudioDataByteSize = 3199;
  pindrel::onInput(nullptr, &queue(), buffer, nullptr, 0, nullptr);
  // Stops the test here if there is no write, since the next line indexes the first one.
  ASSERT_EQ(installed.backend.writes[1].size(), 1u);
  EXPECT_EQ(installed.backend.writes[1][0], std::string(reinterpret_cast<const char*>(bytes), 3199));
  EXPECT_EQ(queue().enqueued, std::vector<AudioQueueBufferRef>{buffer});
}

TEST_F(OnInput, EmptyBuffersAreHandedBackWithoutAWrite) {
  buffer->mAudioDataByteSize = 0;
  pindrel::onInput(nullptr, &queue(), buffer, nullptr, 0, nullptr);
  // Claims 3200 valid bytes but has no data pointer, the second way for a buffer to count as
  // empty.
  AudioQueueBuffer noData{3200, nullptr, 3200, nullptr};
  pindrel::onInput(nullptr, &queue(), &noData, nullptr, 0, nullptr);
  EXPECT_TRUE(installed.backend.writes[1].empty());
  EXPECT_EQ(queue().enqueued, (std::vector<AudioQueueBufferRef>{buffer, &noData}));
}

// A gone reader ends the process quietly, every other failure is named; the
// queue's trace on stderr shows that no failure hands the buffer back.
TEST_F(OnInput, AFailedWriteEndsTheProcessWithItsLineAndStatusWithoutReenqueueing) {
  const fake::FailedWrite failures[] = {
      {ENOSPC, 1, "[pindrel] 写入标准输出失败 No space left on device\n"},
      {EIO, 1, "[pindrel] 写入标准输出失败 Input/output error\n"},
      {EBADF, 1, "[pindrel] 写入标准输出失败 Bad file descriptor\n"},
      {EPIPE, 0, ""},
  };
  // Turned on after SetUp has allocated, so that call stays out of the text. A "fake: enqueue"
  // line would break each match, also the EPIPE one, which expects no output at all.
  queue().tracing = true;
  // The size must not be zero: an empty buffer is handed back without a write, and the scripted
  // error would never be met.
  buffer->mAudioDataByteSize = 3200;
  for (const fake::FailedWrite& f : failures) {
    installed.backend.writeErrno[1] = f.errorNumber;
    EXPECT_EXIT(pindrel::onInput(nullptr, &queue(), buffer, nullptr, 0, nullptr), ExitedWithCode(f.status),
                StrEq(f.stderrText))
        << f.errorNumber;
  }
}

// A SIGTERM just after a given line of the start or of a failed write: the
// line and the status agree, whichever line it follows.
struct SignalAfterLine {
  const char* name;
  const char* line;  // SIGTERM is raised just after the stderr write holding this
  std::function<void(fake::Backend&)> script;
  std::optional<std::string> uid;
  std::function<bool(int)> ends;
  const char* endsAs;
};

class PindrelSignalWindows : public PindrelStartup {};

TEST_F(PindrelSignalWindows, ASignalRightAfterALineEndsAsThatLineSays) {
  const SignalAfterLine cases[] = {
      // Before the start line a signal has its default effect.
      {"the device line", "使用设备", [](fake::Backend&) {}, "mic", ::testing::KilledBySignal(SIGTERM),
       "killed by SIGTERM"},
      // The start line promises status 0 on SIGTERM, even before the handlers are in.
      {"the start line", "开始采集", [](fake::Backend&) {}, std::nullopt, ExitedWithCode(0), "status 0"},
      {"a start failure", "设置设备失败", [](fake::Backend& b) { b.queue->setPropertyStatus = -5; }, "nosuch",
       ExitedWithCode(2), "status 2"},
  };
  for (const SignalAfterLine& c : cases) {
    installed.backend.queue = std::make_unique<fake::FakeQueue>();
    pindrel::uid = c.uid;
    c.script(installed.backend);
    const std::string line = c.line;
    installed.backend.afterWrite = [line](int fd, const std::string& data) {
      if (fd == 2 && data.find(line) != std::string::npos) raise(SIGTERM);
    };
    EXPECT_EXIT(pindrel::startCapture(), c.ends, ::testing::HasSubstr(c.line)) << c.name << ": " << c.endsAs;
  }
}

// The failed write comes from another thread once the capture runs, and the
// signal lands there too.
TEST_F(PindrelSignalWindows, ASignalAfterTheFailedWriteLineKeepsItsStatus) {
  installed.backend.afterWrite = [](int fd, const std::string& data) {
    if (fd == 2 && data.find("写入标准输出失败") != std::string::npos) raise(SIGTERM);
  };
  EXPECT_EXIT(
      {
        std::thread([] {
          struct sigaction now {};
          for (int waited = 0; waited < 10000; ++waited) {
            sigaction(SIGTERM, nullptr, &now);
            if (now.sa_handler != SIG_DFL) pindrel::endOnFailedWrite(posixError(ENOSPC));
            usleep(1000);
          }
          _exit(5);
        }).detach();
        pindrel::startCapture();
      },
      ExitedWithCode(1), ::testing::HasSubstr("[pindrel] 写入标准输出失败 No space left on device\n"));
}

}  // namespace
