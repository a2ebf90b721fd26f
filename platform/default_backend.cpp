// The backend of the programs: every call goes to the audio server of the
// back end chosen once, at the first call that needs one.
#include "platform/backend.h"

#include <mutex>

#include "platform/capture_stream.h"
#include "platform/device_model.h"
#include "platform/file_handle.h"
#include "platform/input_queue.h"
#include "platform/pipewire/audio_server.h"
#include "platform/pulse/audio_server.h"
#include "platform/server_choice.h"

namespace {

// Opened once, and kept until the process ends: the streams and queues on it
// run as long as the program does. A failure is not kept: the next call tries again.
Result<std::shared_ptr<audio::AudioServer>, Failure> chosenServer(const char* clientName) {
  static std::mutex mutex;
  static auto* const chosen = new std::shared_ptr<audio::AudioServer>;
  const std::lock_guard lock(mutex);
  if (*chosen) return Result<std::shared_ptr<audio::AudioServer>, Failure>::success(*chosen);
  Result<std::shared_ptr<audio::AudioServer>, Failure> opened = audio::openChosenServer(
      audio::audioPathFromEnvironment(), audio::BackEnds{pipewire::openServer, pulse::openServer}, clientName);
  if (opened.ok()) *chosen = opened.value();
  return opened;
}

// The devices as the chosen server told them once; none where there is no server.
const audio::DeviceModel& deviceModel() {
  static const audio::DeviceModel model = [] {
    const Result<std::shared_ptr<audio::AudioServer>, Failure> server = chosenServer("pindrel");
    if (!server.ok()) return audio::DeviceModel{};
    audio::AudioServer::Lock lock(*server.value());
    const Result<audio::ServerSnapshot, Failure> snapshot = server.value()->snapshot();
    return snapshot.ok() ? audio::buildDeviceModel(snapshot.value()) : audio::DeviceModel{};
  }();
  return model;
}

struct ServerBackend final : PlatformBackend {
  Result<void, int> write(int fd, std::span<const std::uint8_t> data) override {
    return writeAllToFileDescriptor(fd, data);
  }
  Result<std::size_t, int> writeSome(int fd, std::span<const std::uint8_t> data) override {
    return writeWithoutWaiting(fd, data);
  }
  Result<void, int> waitWritable(int fd) override { return waitUntilWritable(fd); }
  bool writesToTheSystem() const override { return true; }

  void getShareableContent(bool, bool, SCShareableContentHandler completionHandler) override {
    audio::getShareableContent(chosenServer, std::move(completionHandler));
  }

  std::shared_ptr<SCStream> makeStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration,
                                       SCStreamDelegate*) override {
    return audio::makeCaptureStream(filter, configuration);
  }

  OSStatus audioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                              void* userData, CFRunLoopRef callbackRunLoop, std::uint32_t,
                              AudioQueueRef* outQueue) override {
    return audio::newInputQueue(chosenServer, format, callback, userData, callbackRunLoop, outQueue);
  }

  OSStatus audioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                          std::uint32_t* outDataSize) override {
    return audio::modelPropertyDataSize(deviceModel(), objectID, address, outDataSize);
  }

  OSStatus audioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                      std::uint32_t* ioDataSize, void* outData) override {
    return audio::modelPropertyData(deviceModel(), objectID, address, ioDataSize, outData);
  }
};

}  // namespace

PlatformBackend& defaultPlatformBackend() {
  static ServerBackend* const backend = new ServerBackend;  // used until the process ends
  return *backend;
}
