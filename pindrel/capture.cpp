#include "pindrel/capture.h"

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/failed_write.h"
#include "common/paused_reader.h"
#include "common/signal_end.h"
#include "pindrel/globals.h"

namespace pindrel {

namespace {

extern "C" void endOnSignal(int) { common::endOnHandledSignal(); }

// SIGTERM and SIGINT are held while the capture starts, in the main thread
// and so in every thread the capture makes: one that comes then can neither
// kill the process after its start line nor end it with 0 before.
void setEndSignals(int how) {
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  pthread_sigmask(how, &ends, nullptr);
}

// A signal held so far came before the line that ends the start: it has the
// effect it would have had, the default one.
void takeHeldEndSignal() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  if (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1) setEndSignals(SIG_UNBLOCK);
}

// Every end from here on uses _exit: the audio thread may be running. A
// signal that comes after the line stays held: the status is the line's.
[[noreturn]] void failWith(const char* message, OSStatus result, int exitStatus) {
  takeHeldEndSignal();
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
  // Also reached for an empty buffer: one that is not handed back is lost to the queue, which has
  // only three.
  AudioQueueEnqueueBuffer(inQueue, buffer, 0, nullptr);
}

void startCapture() {
  setEndSignals(SIG_BLOCK);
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
  if (queue == nullptr) {
    takeHeldEndSignal();
    _exit(1);
  }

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

  takeHeldEndSignal();
  log("开始采集 16000Hz 1ch s16le");
  std::signal(SIGTERM, endOnSignal);
  std::signal(SIGINT, endOnSignal);
  // One that came while the line was written ends the process with 0 now;
  // only the main thread takes them from here on.
  setEndSignals(SIG_UNBLOCK);
  CFRunLoopRun();
  _exit(0);
}

}  // namespace pindrel
