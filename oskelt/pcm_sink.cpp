/*
 * Takes sample buffers from the stream's callback, fetches their float buffers, has mixToPcm16
 * average them and writes the bytes. A buffer that cannot be used is dropped without a line and
 * the next one is tried, whereas a failed write ends the process.
 */
#include "oskelt/pcm_sink.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/failed_write.h"
#include "oskelt/globals.h"
#include "oskelt/mix_to_pcm16.h"

namespace oskelt {

namespace {

// The list comes from malloc, and a unique_ptr to void has no usable default deleter.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

}  // namespace

void endOnFailedWrite(const NSError& error) {
  common::endOnFailedWrite(error, *stderrHandle, logPrefix, "错误: 写入标准输出失败: ");
}

PcmSink::PcmSink()
    : out(NSFileHandle::fileHandleWithStandardOutput()), formatLogged(false), framesWritten_(0), buffersSeen_(0) {}

// The flag is set only once the line is out: a buffer with no format description leaves the job to
// the next one.
void PcmSink::logFormatOnce(CMSampleBufferRef sampleBuffer) {
  CMFormatDescriptionRef description = CMSampleBufferGetFormatDescription(sampleBuffer);
  if (description == nullptr) return;
  const AudioStreamBasicDescription* format = CMAudioFormatDescriptionGetStreamBasicDescription(description);
  if (format == nullptr) return;
  char line[160];
  std::snprintf(line, sizeof line, "音频格式: %.0fHz %uch %ubits flags=0x%x", format->mSampleRate,
                format->mChannelsPerFrame, format->mBitsPerChannel, format->mFormatFlags);
  log(line);
  formatLogged = true;
}

void PcmSink::stream(SCStream*, CMSampleBufferRef didOutputSampleBuffer, SCStreamOutputType ofType) {
  CMSampleBufferRef sampleBuffer = didOutputSampleBuffer;
  if (ofType != SCStreamOutputType::audio) return;
  if (!CMSampleBufferIsValid(sampleBuffer)) return;
  if (CMSampleBufferGetNumSamples(sampleBuffer) <= 0) return;
  if (!formatLogged) logFormatOnce(sampleBuffer);

  std::size_t listSize = 0;
  // With no list to fill, this first call only asks how many bytes the list needs, as that varies
  // with its number of buffers.
  OSStatus status = CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sampleBuffer, &listSize, nullptr, 0,
                                                                            nullptr, nullptr, 0, nullptr);
  if (status != noErr || listSize < 1) return;

  std::unique_ptr<void, FreeDeleter> listBlock(std::malloc(listSize));
  if (!listBlock) return;
  auto* list = static_cast<AudioBufferList*>(listBlock.get());
  CMBlockBufferRef retained = nullptr;
  status = CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sampleBuffer, nullptr, list, listSize, nullptr,
                                                                   nullptr, 0, &retained);
  // Takes over the reference before the status check, so each return below releases it. It must
  // live past the mix, because the list's mData pointers lead into this block.
  const CFReference<const CMBlockBufferObject> blockBuffer(retained);
  if (status != noErr) return;
  // A count that claims more buffers than the block holds is unreadable.
  if (listSize < offsetof(AudioBufferList, mBuffers) || audioBufferListSize(list->mNumberBuffers) > listSize) return;

  const std::vector<std::uint8_t> pcm = mixToPcm16(std::span<const AudioBuffer>(list->mBuffers, list->mNumberBuffers));
  // Happens when the first buffer holds less than one 4-byte float.
  if (pcm.empty()) return;
  NSError error;
  if (!out->writeData(pcm, &error)) endOnFailedWrite(error);
  buffersSeen_ += 1;
  // Two bytes make one mono frame: 1280 bytes of floats in the first buffer give 640 bytes of PCM,
  // counted as 320. Both counters move only after a successful write.
  framesWritten_ += static_cast<std::int64_t>(pcm.size() / 2);
}

}  // namespace oskelt
