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
std::shared_ptr<audio::AudioServer> chosenServer(const char* clientName, audio::StreamFailure* failure) {
  static std::mutex mutex;
  static auto* const chosen = new std::shared_ptr<audio::AudioServer>;
  const std::lock_guard lock(mutex);
  if (!*chosen) {
    *chosen = audio::openChosenServer(audio::audioPathFromEnvironment(),
                                      audio::BackEnds{pipewire::openServer, pulse::openServer}, clientName, failure);
  }
  return *chosen;
}

// The devices as the chosen server told them once; none where there is no server.
const audio::DeviceModel& deviceModel() {
  static const audio::DeviceModel model = [] {
    audio::StreamFailure failure;
    const std::shared_ptr<audio::AudioServer> server = chosenServer("pindrel", &failure);
    if (!server) return audio::DeviceModel{};
    audio::AudioServer::Lock lock(*server);
    const std::optional<audio::ServerSnapshot> snapshot = server->snapshot(&failure);
    return snapshot ? audio::buildDeviceModel(*snapshot) : audio::DeviceModel{};
  }();
  return model;
}

struct ServerBackend final : PlatformBackend {
  int write(int fd, std::span<const std::uint8_t> data) override { return writeAllToFileDescriptor(fd, data); }
  long writeSome(int fd, std::span<const std::uint8_t> data) override { return writeWithoutWaiting(fd, data); }
  int waitWritable(int fd) override { return waitUntilWritable(fd); }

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
