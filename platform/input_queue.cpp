#include "platform/input_queue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audio {

namespace {

struct OwnedBuffer {
  explicit OwnedBuffer(std::uint32_t capacity) : storage(capacity), buffer{capacity, storage.data(), 0, nullptr} {}
  std::vector<std::uint8_t> storage;
  AudioQueueBuffer buffer;
};

constexpr std::uint32_t maxRate = 384000;
constexpr std::uint32_t maxChannels = 32;

bool recordFormatFor(const AudioStreamBasicDescription& format, RecordFormat* record) {
  if (format.mFormatID != kAudioFormatLinearPCM || (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0) {
    return false;
  }
  const bool bigEndian = (format.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
  if ((format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 && format.mBitsPerChannel == 32) {
    record->format = bigEndian ? SampleFormat::f32be : SampleFormat::f32le;
  } else if ((format.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0 && format.mBitsPerChannel == 16) {
    record->format = bigEndian ? SampleFormat::s16be : SampleFormat::s16le;
  } else {
    return false;
  }
  if (!(format.mSampleRate >= 1 && format.mSampleRate <= maxRate)) return false;
  record->rate = static_cast<std::uint32_t>(format.mSampleRate);
  record->channels = format.mChannelsPerFrame;
  return format.mChannelsPerFrame >= 1 && format.mChannelsPerFrame <= maxChannels &&
         format.mBytesPerFrame == record->frameBytes();
}

// An input is a source that is not a monitor: the default one while there is
// a real one, or the one named by the device UID while it is there.
std::string realInput(const ServerSnapshot& snapshot, const std::string& name) {
  const SourceEntry* source = snapshot.source(name);
  return source != nullptr && !source->isMonitor ? name : std::string();
}

class InputQueue final : public OpaqueAudioQueue, public Recording::Client {
 public:
  InputQueue(std::shared_ptr<AudioServer> server, const RecordFormat& format, AudioQueueInputCallback callback,
             void* userData, CFRunLoopRef runLoop)
      : server_(std::move(server)), format_(format), callback_(callback), userData_(userData), runLoop_(runLoop) {}

  // The queue lives until the process ends: the blocks fill() posts to the
  // run loop may hold it by its address, and nothing ever takes its session
  // from under the loop thread.
  ~InputQueue() = delete;

  OSStatus setProperty(AudioQueuePropertyID id, const void* data, std::uint32_t dataSize) override {
    if (id != kAudioQueueProperty_CurrentDevice) return -errorNotSupported;
    if (data == nullptr || dataSize != sizeof(CFStringRef)) return -errorInvalid;
    CFStringRef uid = nullptr;
    std::memcpy(&uid, data, sizeof uid);
    const std::string name = CFStringGetUTF8(uid);
    if (name.empty()) return -errorNoEntity;
    AudioServer::Lock lock(*server_);
    if (session_) return -errorBadState;
    // Looked up first: pipewire-pulse records the default source for a
    // name it does not know instead of failing. An output's name, or its
    // monitor's, is no input.
    const Result<ServerSnapshot, Failure> snapshot = server_->snapshot();
    if (!snapshot.ok()) return -snapshot.error().code;
    if (realInput(snapshot.value(), name).empty()) return -errorNoEntity;
    device_ = name;
    return noErr;
  }

  OSStatus allocateBuffer(std::uint32_t bufferByteSize, AudioQueueBufferRef* outBuffer) override {
    if (outBuffer == nullptr || bufferByteSize == 0) return -errorInvalid;
    auto owned = std::make_unique<OwnedBuffer>(bufferByteSize);
    *outBuffer = &owned->buffer;
    AudioServer::Lock lock(*server_);
    buffers_.push_back(std::move(owned));
    return noErr;
  }

  OSStatus enqueueBuffer(AudioQueueBufferRef buffer, std::uint32_t, const AudioStreamPacketDescription*) override {
    AudioServer::Lock lock(*server_);
    if (!owns(buffer)) return -errorInvalid;
    buffer->mAudioDataByteSize = 0;
    enqueued_.push_back(buffer);
    if (session_) fill(*session_);
    return noErr;
  }

  OSStatus start(const AudioTimeStamp*) override {
    AudioServer::Lock lock(*server_);
    if (session_) return noErr;
    std::string source = device_;
    SourceChoice choice = [device = device_](const ServerSnapshot& snapshot) { return realInput(snapshot, device); };
    if (device_.empty()) {
      // The default input, followed as it changes, and never a monitor.
      choice = [](const ServerSnapshot& snapshot) { return realInput(snapshot, snapshot.defaultSource); };
      const Result<ServerSnapshot, Failure> snapshot = server_->snapshot();
      if (!snapshot.ok()) return -snapshot.error().code;
      source = choice(snapshot.value());
    }
    RecordRequest request;
    request.streamName = "pindrel";
    request.format = format_;
    request.fragmentBytes = std::max<std::uint32_t>(fragmentBytes(), 1);
    const std::int64_t fragmentUs = format_.usFor(request.fragmentBytes);
    request.stallUs = fragmentUs;
    request.slackUs = fragmentUs / 2;
    Result<std::unique_ptr<Recording>, Failure> session = server_->record(request, std::move(choice), *this, source);
    if (!session.ok()) return -(session.error().code != 0 ? session.error().code : errorUnknown);
    session_ = std::move(session.value());
    fill(*session_);
    return noErr;
  }

 private:
  std::uint32_t fragmentBytes() const {
    return buffers_.empty() ? static_cast<std::uint32_t>(format_.bytesFor(100000))
                            : buffers_.front()->buffer.mAudioDataBytesCapacity;
  }

  bool owns(AudioQueueBufferRef buffer) const {
    for (const auto& owned : buffers_) {
      if (&owned->buffer == buffer) return true;
    }
    return false;
  }

  void readable(ChunkReader& waiting) override { fill(waiting); }

  // With the lock held: moves what the session hands on, audio and the
  // silence that stands in for audio that did not come, in its order, into
  // the enqueued buffers and hands each full one to the run loop. What no
  // buffer can take yet stays in the session until one is enqueued.
  void fill(ChunkReader& waiting) {
    while (!enqueued_.empty()) {
      AudioQueueBufferRef buffer = enqueued_.front();
      auto* target = static_cast<std::uint8_t*>(buffer->mAudioData) + buffer->mAudioDataByteSize;
      const std::size_t room = buffer->mAudioDataBytesCapacity - buffer->mAudioDataByteSize;
      const std::size_t taken = waiting.read(target, room);
      if (taken == 0) return;
      buffer->mAudioDataByteSize += static_cast<std::uint32_t>(taken);
      if (buffer->mAudioDataByteSize == buffer->mAudioDataBytesCapacity) {
        enqueued_.erase(enqueued_.begin());
        CFRunLoopPerformBlock(runLoop_, [this, buffer] { callback_(userData_, this, buffer, &startTime_, 0, nullptr); });
      }
    }
  }

  const std::shared_ptr<AudioServer> server_;
  const RecordFormat format_;
  const AudioQueueInputCallback callback_;
  void* const userData_;
  const CFRunLoopRef runLoop_;
  const AudioTimeStamp startTime_{};
  std::string device_;
  // Guarded by the server's lock.
  std::unique_ptr<Recording> session_;
  std::vector<std::unique_ptr<OwnedBuffer>> buffers_;
  // A handful at most, in the order enqueued: a vector keeps its storage,
  // so buffers that go round allocate nothing.
  std::vector<AudioQueueBufferRef> enqueued_;
};

}  // namespace

OSStatus newInputQueue(ServerOpener open, const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                       void* userData, CFRunLoopRef callbackRunLoop, AudioQueueRef* outQueue) {
  RecordFormat record;
  if (format == nullptr || callback == nullptr || callbackRunLoop == nullptr || outQueue == nullptr ||
      !recordFormatFor(*format, &record)) {
    return -errorInvalid;
  }
  Result<std::shared_ptr<AudioServer>, Failure> server = open("pindrel");
  if (!server.ok()) return server.error().code != 0 ? -server.error().code : -errorUnknown;
  // Never deleted: see ~InputQueue.
  *outQueue = new InputQueue(std::move(server.value()), record, callback, userData, callbackRunLoop);
  return noErr;
}

}  // namespace audio
