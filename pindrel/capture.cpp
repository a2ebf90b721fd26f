#include "pindrel/capture.h"

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/failed_write.h"
#include "common/paused_reader.h"
#include "pindrel/globals.h"

namespace pindrel {

namespace {

extern "C" void endOnSignal(int) { _exit(0); }

// Every end from here on uses _exit: the audio thread may be running.
[[noreturn]] void failWith(const char* message, OSStatus result, int exitStatus) {
  log(message + std::to_string(result));
  _exit(exitStatus);
}

}  // namespace

void endOnFailedWrite(const NSError& error) {
  common::endOnFailedWrite(error, *errH, logPrefix, "写入标准输出失败 ");
}

void onInput(void*, AudioQueueRef inQueue, AudioQueueBufferRef buffer, const AudioTimeStamp*, std::uint32_t,
             const AudioStreamPacketDescription*) {
  const std::uint32_t n = buffer->mAudioDataByteSize;
  const auto* p = static_cast<const std::uint8_t*>(buffer->mAudioData);
  if (n > 0 && p != nullptr) {
    const std::vector<std::uint8_t> block(p, p + n);
    NSError error;
    if (!out->writeData(block, &error)) endOnFailedWrite(error);
  }
  AudioQueueEnqueueBuffer(inQueue, buffer, 0, nullptr);
}

void startCapture() {
  fmt = AudioStreamBasicDescription{16000.0, kAudioFormatLinearPCM,
                                    kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                    2, 1, 2, 1, 16, 0};
  queue = nullptr;
  out = NSFileHandle::fileHandleWithStandardOutput();
  // The run loop writes the PCM and hands the buffers back: a parent that
  // pauses must not hold it, or the server drops what it cannot keep.
  common::keepPcmWhileReaderPauses(16000.0);

  status = AudioQueueNewInput(&fmt, onInput, nullptr, CFRunLoopGetMain(), nullptr, 0, &queue);
  if (status != noErr) failWith("AudioQueueNewInput 失败 ", status, 1);
  if (queue == nullptr) _exit(1);

  if (uid) {
    const CFReference<const CFStringObject> owned(CFStringCreateWithUTF8(*uid));
    const CFStringRef device = owned.get();
    const OSStatus result = AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, &device, sizeof device);
    if (result != noErr) failWith("设置设备失败 ", result, 2);
    log("使用设备 " + *uid);
  }

  bufferBytes = 3200;
  for (int i = 0; i < 3; ++i) {
    AudioQueueBufferRef buffer = nullptr;
    status = AudioQueueAllocateBuffer(queue, bufferBytes, &buffer);
    if (status != noErr) failWith("AllocateBuffer 失败 ", status, 1);
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
  }

  status = AudioQueueStart(queue, nullptr);
  if (status != noErr) failWith("AudioQueueStart 失败 ", status, 1);

  log("开始采集 16000Hz 1ch s16le");
  std::signal(SIGTERM, endOnSignal);
  std::signal(SIGINT, endOnSignal);
  CFRunLoopRun();
  _exit(0);
}

}  // namespace pindrel
