/*
 * Plugs the PulseAudio side into the platform's backend interface. The platform's free functions
 * call the backend, and each override here hands its call on to the pulse functions, or to the
 * file descriptor helpers for writes. The object holds no state of its own, so it carries nothing
 * from one call to the next.
 */
#include "platform/backend.h"

#include "platform/file_handle.h"
#include "platform/pulse/audio_objects.h"
#include "platform/pulse/input_queue.h"
#include "platform/pulse/screen_capture.h"

namespace {

struct PulseBackend final : PlatformBackend {
  int write(int fd, std::span<const std::uint8_t> data) override { return writeAllToFileDescriptor(fd, data); }
  long writeSome(int fd, std::span<const std::uint8_t> data) override { return writeWithoutWaiting(fd, data); }
  int waitWritable(int fd) override { return waitUntilWritable(fd); }

  void getShareableContent(bool, bool, SCShareableContentHandler completionHandler) override {
    pulse::getShareableContent(std::move(completionHandler));
  }

  // The delegate is not passed on, so makeCaptureStream() never learns of it.
  std::shared_ptr<SCStream> makeStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration,
                                       SCStreamDelegate*) override {
    return pulse::makeCaptureStream(filter, configuration);
  }

  OSStatus audioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                              void* userData, CFRunLoopRef callbackRunLoop, std::uint32_t,
                              AudioQueueRef* outQueue) override {
    return pulse::newInputQueue(format, callback, userData, callbackRunLoop, outQueue);
  }

  OSStatus audioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                          std::uint32_t* outDataSize) override {
    return pulse::audioObjectGetPropertyDataSize(objectID, address, outDataSize);
  }

  OSStatus audioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                      std::uint32_t* ioDataSize, void* outData) override {
    return pulse::audioObjectGetPropertyData(objectID, address, ioDataSize, outData);
  }
};

}  // namespace

PlatformBackend& defaultPlatformBackend() {
  // Never deleted, so that calls still arriving during static destruction find a live object; the
  // language runs a local static's initialisation once, even when threads race for it.
  static PulseBackend* const backend = new PulseBackend;  // used until the process ends
  return *backend;
}
