#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/signal_end.h"
#include "fake_platform.h"
#include "oskelt/globals.h"
#include "oskelt/pcm_sink.h"

namespace {

// buffer() gives this format to each buffer, whatever its number of planes; the log test expects
// the same values back as 44100Hz 2ch 32bits flags=0x29.
constexpr AudioStreamBasicDescription stereoFloat{44100.0, kAudioFormatLinearPCM, 0x29, 4, 1, 4, 2, 32, 0};

class PcmSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { oskelt::stderrHandle = std::make_shared<NSFileHandle>(2); }

  // A sample buffer of one float plane per vector.
  fake::SampleBuffer* buffer(std::vector<std::vector<float>> planes) {
    auto* b = new fake::SampleBuffer;
    for (auto& plane : planes) {
      // The AudioBuffer holds only a raw pointer, so the samples move into the fixture to outlive
      // this call. Three floats give a byte size of 12.
      storage.push_back(std::move(plane));
      b->buffers.push_back(AudioBuffer{1, static_cast<std::uint32_t>(storage.back().size() * 4), storage.back().data()});
    }
    b->format = stereoFloat;
    owned.emplace_back(b);
    return b;
  }

  void deliver(const fake::SampleBuffer* b, SCStreamOutputType type = SCStreamOutputType::audio) {
    sink.stream(nullptr, b, type);
  }

  // Counts separate writes, which written(1) cannot show because it joins them into one string.
  std::size_t blocksWritten() {
    std::lock_guard lock(installed.backend.writesMutex);
    return installed.backend.writes[1].size();
  }

  // Members are destroyed in reverse order: the buffers go before the planes they point into, and
  // the sink before the fake platform.
  fake::Installed installed;
  oskelt::PcmSink sink;
  std::deque<std::vector<float>> storage;
  std::vector<CFReference<fake::SampleBuffer>> owned;
};

TEST_F(PcmSinkTest, WritesOneLittleEndianBlockPerBufferAndCountsIt) {
  deliver(buffer({{0.5f, -0.5f, 1.0f}}));
  deliver(buffer({{1.0f, 0.25f}, {1.0f, 0.25f}}));
  // The values fit scaling by 32767 and cutting toward zero: 0.5 gives 16383 (ff 3f), -0.5 gives
  // -16383 (01 c0), 0.25 gives 8191 (ff 1f). Two equal planes of two frames give two samples, not
  // four, hence 10 bytes for 5 frames.
  EXPECT_EQ(installed.backend.written(1), std::string("\xff\x3f\x01\xc0\xff\x7f" "\xff\x7f\xff\x1f", 10));
  EXPECT_EQ(blocksWritten(), 2u);
  EXPECT_EQ(sink.buffersSeen(), 2);
  EXPECT_EQ(sink.framesWritten(), 5);
}

TEST_F(PcmSinkTest, DropsWhatIsNotAUsableAudioBufferWithoutATrace) {
  // Valid in itself, so only the output type can be the reason it is dropped.
  auto* screen = buffer({{0.5f}});
  auto* invalid = buffer({{0.5f}});
  invalid->valid = false;
  auto* empty = buffer({{0.5f}});
  empty->samples = 0;
  auto* negative = buffer({{0.5f}});
  negative->samples = -4;
  deliver(screen, SCStreamOutputType::screen);
  deliver(screen, SCStreamOutputType::microphone);
  deliver(invalid);
  deliver(empty);
  deliver(negative);
  EXPECT_EQ(installed.backend.written(1), "");
  EXPECT_EQ(installed.backend.written(2), "");
  EXPECT_EQ(sink.buffersSeen(), 0);
  EXPECT_EQ(sink.framesWritten(), 0);
}

TEST_F(PcmSinkTest, LogsTheFormatOnceAndOnlyWhenThereIsOne) {
  auto* noDescription = buffer({{0.25f}});
  noDescription->hasFormatDescription = false;
  auto* noStreamDescription = buffer({{0.25f}});
  noStreamDescription->format.reset();
  deliver(noDescription);
  deliver(noStreamDescription);
  EXPECT_EQ(installed.backend.written(2), "");
  EXPECT_EQ(sink.buffersSeen(), 2);  // the PCM does not wait for the line

  deliver(buffer({{0.25f}}));
  auto* other = buffer({{0.25f}});
  // A second, different format shows that the line is logged for the first described buffer only,
  // not once per format.
  other->format->mSampleRate = 16000;
  deliver(other);
  EXPECT_EQ(installed.backend.written(2), "[oskelt] 音频格式: 44100Hz 2ch 32bits flags=0x29\n");
}

TEST_F(PcmSinkTest, FormatLineRoundsTheRateAndPrintsLowercaseHex) {
  auto* b = buffer({{0.0f}});
  // 16000.6 tells rounding (16001) from truncation (16000).
  b->format = AudioStreamBasicDescription{16000.6, kAudioFormatLinearPCM, 0xABCDEF, 4, 1, 4, 1, 32, 0};
  deliver(b);
  EXPECT_EQ(installed.backend.written(2), "[oskelt] 音频格式: 16001Hz 1ch 32bits flags=0xabcdef\n");
}

TEST_F(PcmSinkTest, UnreadableListsDropTheBufferAndReleaseTheBlockBuffer) {
  auto* sizeFails = buffer({{0.5f}});
  sizeFails->sizeStatus = -12737;
  auto* sizeZero = buffer({{0.5f}});
  sizeZero->sizeOverride = 0;
  auto* fillFails = buffer({{0.5f}});
  fillFails->fillStatus = -12731;
  auto* countLies = buffer({{0.5f}});
  countLies->countOverride = 1000;
  // Three bytes hold no whole float, so the first plane has no frame, and the longer second plane
  // does not make up for it.
  auto* shortFirst = buffer({{}, {0.5f, 0.5f}});
  shortFirst->buffers[0].mDataByteSize = 3;
  auto* noBuffers = buffer({});
  for (auto* b : {sizeFails, sizeZero, fillFails, countLies, shortFirst, noBuffers}) deliver(b);

  EXPECT_EQ(installed.backend.written(1), "");
  EXPECT_EQ(sink.buffersSeen(), 0);
  EXPECT_EQ(sink.framesWritten(), 0);
  // These two fail at the size query, before a block buffer is handed out. The other four get
  // exactly one and must give it back although nothing is written.
  EXPECT_EQ(sizeFails->blockBuffersHandedOut + sizeZero->blockBuffersHandedOut, 0);
  for (auto* b : {fillFails, countLies, shortFirst, noBuffers}) {
    EXPECT_EQ(b->blockBuffersHandedOut, 1);
    EXPECT_EQ(*b->liveBlockBuffers, 0) << "a block buffer was not released";
  }
  // A broken buffer leaves the sink as it was for the next one.
  deliver(buffer({{0.5f}}));
  EXPECT_EQ(sink.buffersSeen(), 1);
}

TEST_F(PcmSinkTest, ANullFirstBufferStillGivesSilenceOfItsLength) {
  auto* b = buffer({});
  // Eight bytes are two floats, so two frames of zero samples come out as 4 bytes.
  b->buffers.push_back(AudioBuffer{1, 8, nullptr});
  deliver(b);
  EXPECT_EQ(installed.backend.written(1), std::string(4, '\0'));
  EXPECT_EQ(sink.framesWritten(), 2);
  EXPECT_EQ(sink.buffersSeen(), 1);
  EXPECT_EQ(*b->liveBlockBuffers, 0);
}

// A gone reader ends the capture as SIGPIPE does; every other failure is named.
const fake::FailedWrite failedWrites[] = {
    {ENOSPC, 1, "[oskelt] 错误: 写入标准输出失败: No space left on device\n"},
    {EIO, 1, "[oskelt] 错误: 写入标准输出失败: Input/output error\n"},
    {EBADF, 1, "[oskelt] 错误: 写入标准输出失败: Bad file descriptor\n"},
    {EPIPE, 0, ""},
};

TEST_F(PcmSinkTest, AFailedWriteEndsTheProcessWithItsLineAndStatus) {
  auto* b = buffer({{0.5f, 0.25f}});
  deliver(buffer({{0.5f}}));  // the format line is out of the way
  for (const fake::FailedWrite& f : failedWrites) {
    // Only the child runs the failing delivery, so the sink here is unchanged and one buffer
    // serves all four cases.
    installed.backend.writeErrno[1] = f.errorNumber;
    EXPECT_EXIT(deliver(b), ::testing::ExitedWithCode(f.status), ::testing::StrEq(f.stderrText)) << f.errorNumber;
  }
}

extern "C" void endAsTheProgramsDo(int) { common::endOnHandledSignal(); }

// A SIGTERM once the failure's line is written cannot turn it into status 0.
TEST_F(PcmSinkTest, ASignalAfterTheFailedWriteLineKeepsItsStatus) {
  auto* b = buffer({{0.5f, 0.25f}});
  deliver(buffer({{0.5f}}));
  installed.backend.writeErrno[1] = ENOSPC;
  installed.backend.afterWrite = [](int fd, const std::string& data) {
    if (fd == 2 && data.find("写入标准输出失败") != std::string::npos) raise(SIGTERM);
  };
  EXPECT_EXIT(
      {
        std::signal(SIGTERM, endAsTheProgramsDo);
        deliver(b);
      },
      ::testing::ExitedWithCode(1), ::testing::StrEq(failedWrites[0].stderrText));
}

TEST_F(PcmSinkTest, TotalsGrowOnlyWithWrittenBlocks) {
  for (int i = 0; i < 3; ++i) deliver(buffer({std::vector<float>(100, 0.1f)}));
  auto* dropped = buffer({std::vector<float>(100, 0.1f)});
  dropped->valid = false;
  deliver(dropped);
  EXPECT_EQ(sink.framesWritten(), 300);
  EXPECT_EQ(sink.buffersSeen(), 3);
  EXPECT_EQ(blocksWritten(), 3u);
  // Three blocks of 100 frames at 2 bytes each; the dropped buffer would have made it 800.
  EXPECT_EQ(installed.backend.written(1).size(), 600u);
}

}  // namespace
