#include "platform/pulse/input_queue.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/connection.h"
#include "platform/pulse/record_session.h"
#include "platform/pulse/server_snapshot.h"

namespace pulse {

namespace {

struct OwnedBuffer {
  explicit OwnedBuffer(std::uint32_t capacity) : storage(capacity), buffer{capacity, storage.data(), 0, nullptr} {}
  std::vector<std::uint8_t> storage;
  AudioQueueBuffer buffer;
};

bool sampleSpecFor(const AudioStreamBasicDescription& format, pa_sample_spec* spec) {
  if (format.mFormatID != kAudioFormatLinearPCM || (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0) {
    return false;
  }
  const bool bigEndian = (format.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
  if ((format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 && format.mBitsPerChannel == 32) {
    spec->format = bigEndian ? PA_SAMPLE_FLOAT32BE : PA_SAMPLE_FLOAT32LE;
  } else if ((format.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0 && format.mBitsPerChannel == 16) {
    spec->format = bigEndian ? PA_SAMPLE_S16BE : PA_SAMPLE_S16LE;
  } else {
    return false;
  }
  if (!(format.mSampleRate >= 1 && format.mSampleRate <= PA_RATE_MAX)) return false;
  spec->rate = static_cast<std::uint32_t>(format.mSampleRate);
  spec->channels = static_cast<std::uint8_t>(format.mChannelsPerFrame);
  return format.mChannelsPerFrame >= 1 && format.mChannelsPerFrame <= PA_CHANNELS_MAX &&
         format.mBytesPerFrame == pa_frame_size(spec) && pa_sample_spec_valid(spec) != 0;
}

// An input is a source that is not a monitor: the default one while there is
// a real one, or the one named by the device UID while it is there.
std::string realInput(const ServerSnapshot& snapshot, const std::string& name) {
  const SourceEntry* source = snapshot.source(name);
  return source != nullptr && !source->isMonitor ? name : std::string();
}

struct SourceLookup {
  const Connection* connection = nullptr;
  std::optional<bool> isInput;  // set once the server answered
  const std::string* name = nullptr;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* lookup = static_cast<SourceLookup*>(data);
  if (eol == 0 && info != nullptr) {
    // pipewire-pulse answers a sink's name with its monitor.
    lookup->isInput = info->monitor_of_sink == PA_INVALID_INDEX && info->name != nullptr && *lookup->name == info->name;
  } else if (!lookup->isInput) {
    lookup->isInput = false;
  }
  lookup->connection->signal();
}

class InputQueue final : public OpaqueAudioQueue, public RecordSession::Client {
 public:
  InputQueue(std::shared_ptr<Connection> connection, const pa_sample_spec& spec, AudioQueueInputCallback callback,
             void* userData, CFRunLoopRef runLoop)
      : connection_(std::move(connection)), spec_(spec), callback_(callback), userData_(userData),
        runLoop_(runLoop) {}

  // The queue lives until the process ends: the blocks fill() posts to the
  // run loop may hold it by its address, and nothing ever takes its session
  // from under the loop thread.
  ~InputQueue() = delete;

  OSStatus setProperty(AudioQueuePropertyID id, const void* data, std::uint32_t dataSize) override {
    if (id != kAudioQueueProperty_CurrentDevice) return -PA_ERR_NOTSUPPORTED;
    if (data == nullptr || dataSize != sizeof(CFStringRef)) return -PA_ERR_INVALID;
    CFStringRef uid = nullptr;
    std::memcpy(&uid, data, sizeof uid);
    const std::string name = CFStringGetUTF8(uid);
    if (name.empty()) return -PA_ERR_NOENTITY;
    Connection::Lock lock(*connection_);
    if (session_) return -PA_ERR_BADSTATE;
    // Looked up first: pipewire-pulse records the default source for a
    // name it does not know instead of failing.
    SourceLookup lookup{connection_.get(), std::nullopt, &name};
    const bool answered = connection_->complete(
        pa_context_get_source_info_by_name(connection_->context(), name.c_str(), onSourceInfo, &lookup));
    if (!answered) return -connection_->errorCode();
    if (!lookup.isInput.value_or(false)) return -PA_ERR_NOENTITY;
    device_ = name;
    return noErr;
  }

  OSStatus allocateBuffer(std::uint32_t bufferByteSize, AudioQueueBufferRef* outBuffer) override {
    if (outBuffer == nullptr || bufferByteSize == 0) return -PA_ERR_INVALID;
    auto owned = std::make_unique<OwnedBuffer>(bufferByteSize);
    *outBuffer = &owned->buffer;
    Connection::Lock lock(*connection_);
    buffers_.push_back(std::move(owned));
    return noErr;
  }

  OSStatus enqueueBuffer(AudioQueueBufferRef buffer, std::uint32_t, const AudioStreamPacketDescription*) override {
    Connection::Lock lock(*connection_);
    if (!owns(buffer)) return -PA_ERR_INVALID;
    buffer->mAudioDataByteSize = 0;
    enqueued_.push_back(buffer);
    if (session_) fill();
    return noErr;
  }

  OSStatus start(const AudioTimeStamp*) override {
    Connection::Lock lock(*connection_);
    if (session_) return noErr;
    if (!connection_->good()) return -connection_->errorCode();
    std::string source = device_;
    SourceChoice choice = [device = device_](const ServerSnapshot& snapshot) { return realInput(snapshot, device); };
    if (device_.empty()) {
      // The default input, followed as it changes, and never a monitor.
      choice = [](const ServerSnapshot& snapshot) { return realInput(snapshot, snapshot.defaultSource); };
      ServerSnapshot snapshot;
      if (!readSnapshot(*connection_, &snapshot)) return -connection_->errorCode();
      source = choice(snapshot);
    }
    RecordSpec spec;
    spec.streamName = "pindrel";
    spec.sampleSpec = spec_;
    spec.fragmentBytes = std::max<std::uint32_t>(fragmentBytes(), 1);
    const auto fragmentUs = static_cast<std::int64_t>(pa_bytes_to_usec(spec.fragmentBytes, &spec_));
    spec.stallUs = fragmentUs;
    spec.slackUs = fragmentUs / 2;
    session_ = std::make_unique<RecordSession>(connection_, spec, std::move(choice), *this);
    if (const std::optional<StreamFailure> failure = session_->start(source)) {
      session_.reset();
      return -failure->code;
    }
    fill();
    return noErr;
  }

 private:
  std::uint32_t fragmentBytes() const {
    return buffers_.empty() ? static_cast<std::uint32_t>(pa_usec_to_bytes(100 * PA_USEC_PER_MSEC, &spec_))
                            : buffers_.front()->buffer.mAudioDataBytesCapacity;
  }

  bool owns(AudioQueueBufferRef buffer) const {
    for (const auto& owned : buffers_) {
      if (&owned->buffer == buffer) return true;
    }
    return false;
  }

  void readable() override { fill(); }

  // With the lock held: moves what the session hands on, audio and the
  // silence that stands in for audio that did not come, in its order, into
  // the enqueued buffers and hands each full one to the run loop. What no
  // buffer can take yet stays in the session until one is enqueued.
  void fill() {
    while (!enqueued_.empty()) {
      AudioQueueBufferRef buffer = enqueued_.front();
      auto* target = static_cast<std::uint8_t*>(buffer->mAudioData) + buffer->mAudioDataByteSize;
      const std::size_t room = buffer->mAudioDataBytesCapacity - buffer->mAudioDataByteSize;
      const std::size_t taken = session_->read(target, room);
      if (taken == 0) return;
      buffer->mAudioDataByteSize += static_cast<std::uint32_t>(taken);
      if (buffer->mAudioDataByteSize == buffer->mAudioDataBytesCapacity) {
        enqueued_.pop_front();
        CFRunLoopPerformBlock(runLoop_, [this, buffer] { callback_(userData_, this, buffer, &startTime_, 0, nullptr); });
      }
    }
  }

  const std::shared_ptr<Connection> connection_;
  const pa_sample_spec spec_;
  const AudioQueueInputCallback callback_;
  void* const userData_;
  const CFRunLoopRef runLoop_;
  const AudioTimeStamp startTime_{};
  std::string device_;
  // Guarded by the connection's lock.
  std::unique_ptr<RecordSession> session_;
  std::vector<std::unique_ptr<OwnedBuffer>> buffers_;
  std::deque<AudioQueueBufferRef> enqueued_;
};

}  // namespace

OSStatus newInputQueue(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback, void* userData,
                       CFRunLoopRef callbackRunLoop, AudioQueueRef* outQueue) {
  // Nothing of the library runs before it is there: none of the checks
  // below, and no connection.
  if (!libraryLoaded()) return -PA_ERR_CONNECTIONREFUSED;
  pa_sample_spec spec{};
  if (format == nullptr || callback == nullptr || callbackRunLoop == nullptr || outQueue == nullptr ||
      !sampleSpecFor(*format, &spec)) {
    return -PA_ERR_INVALID;
  }
  int errorCode = 0;
  std::string error;
  std::shared_ptr<Connection> connection = Connection::open("pindrel", &errorCode, &error);
  if (!connection) return errorCode != 0 ? -errorCode : -PA_ERR_UNKNOWN;
  // Never deleted: see ~InputQueue.
  *outQueue = new InputQueue(std::move(connection), spec, callback, userData, callbackRunLoop);
  return noErr;
}

}  // namespace pulse
