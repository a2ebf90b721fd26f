#include "platform/pulse/input_queue.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse/connection.h"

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

class InputQueue final : public OpaqueAudioQueue {
 public:
  InputQueue(std::shared_ptr<Connection> connection, const pa_sample_spec& spec, AudioQueueInputCallback callback,
             void* userData, CFRunLoopRef runLoop)
      : connection_(std::move(connection)), spec_(spec), callback_(callback), userData_(userData),
        runLoop_(runLoop) {}

  ~InputQueue() override {
    Connection::Lock lock(*connection_);
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  OSStatus setProperty(AudioQueuePropertyID id, const void* data, std::uint32_t dataSize) override {
    if (id != kAudioQueueProperty_CurrentDevice) return -PA_ERR_NOTSUPPORTED;
    if (data == nullptr || dataSize != sizeof(CFStringRef)) return -PA_ERR_INVALID;
    CFStringRef uid = nullptr;
    std::memcpy(&uid, data, sizeof uid);
    const std::string name = CFStringGetUTF8(uid);
    if (name.empty()) return -PA_ERR_NOENTITY;
    Connection::Lock lock(*connection_);
    if (stream_ != nullptr) return -PA_ERR_BADSTATE;
    // Looked up first: pipewire-pulse records the default source for a
    // name it does not know instead of failing.
    struct Lookup {
      const Connection* connection;
      std::string found;
    } lookup{connection_.get(), {}};
    const bool answered = connection_->complete(pa_context_get_source_info_by_name(
        connection_->context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* d) {
          auto* l = static_cast<Lookup*>(d);
          if (eol == 0 && info != nullptr) l->found = info->name;
          l->connection->signal();
        },
        &lookup));
    if (!answered) return -connection_->errorCode();
    if (lookup.found.empty()) return -PA_ERR_NOENTITY;
    device_ = lookup.found;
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
    if (stream_ != nullptr) fill();
    return noErr;
  }

  OSStatus start(const AudioTimeStamp*) override {
    Connection::Lock lock(*connection_);
    if (stream_ != nullptr) return noErr;
    if (!connection_->good()) return -connection_->errorCode();
    stream_ = pa_stream_new(connection_->context(), "pindrel", &spec_, nullptr);
    if (stream_ == nullptr) return -connection_->errorCode();
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { static_cast<InputQueue*>(self)->connection_->signal(); }, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = std::max<std::uint32_t>(fragmentBytes(), 1);
    // A chosen microphone is never silently swapped for another one.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (device_.empty() ? 0 : PA_STREAM_DONT_MOVE));
    if (pa_stream_connect_record(stream_, device_.empty() ? nullptr : device_.c_str(), &attributes, flags) < 0 ||
        !connection_->waitUntil([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY) {
      const int error = connection_->errorCode();
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
      return error != 0 ? -error : -PA_ERR_UNKNOWN;
    }
    pa_stream_set_read_callback(
        stream_, [](pa_stream*, std::size_t, void* self) { static_cast<InputQueue*>(self)->fill(); }, this);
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

  // With the lock held: moves recorded audio into the enqueued buffers and
  // hands each full one to the run loop. What no buffer can take yet stays
  // in the stream until one is enqueued.
  void fill() {
    while (!enqueued_.empty()) {
      if (peeked_ == nullptr && peekedBytes_ == 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
        peeked_ = static_cast<const std::uint8_t*>(data);
        peekedBytes_ = bytes;
        peekedOffset_ = 0;
        hole_ = data == nullptr;
      }
      AudioQueueBufferRef buffer = enqueued_.front();
      auto* target = static_cast<std::uint8_t*>(buffer->mAudioData) + buffer->mAudioDataByteSize;
      const std::size_t room = buffer->mAudioDataBytesCapacity - buffer->mAudioDataByteSize;
      const std::size_t take = std::min(room, peekedBytes_ - peekedOffset_);
      if (hole_) {
        std::memset(target, 0, take);
      } else {
        std::memcpy(target, peeked_ + peekedOffset_, take);
      }
      buffer->mAudioDataByteSize += static_cast<std::uint32_t>(take);
      peekedOffset_ += take;
      if (peekedOffset_ == peekedBytes_) {
        pa_stream_drop(stream_);
        peeked_ = nullptr;
        peekedBytes_ = 0;
      }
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
  pa_stream* stream_ = nullptr;
  // Guarded by the connection's lock.
  std::vector<std::unique_ptr<OwnedBuffer>> buffers_;
  std::deque<AudioQueueBufferRef> enqueued_;
  const std::uint8_t* peeked_ = nullptr;
  std::size_t peekedBytes_ = 0;
  std::size_t peekedOffset_ = 0;
  bool hole_ = false;
};

}  // namespace

OSStatus newInputQueue(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback, void* userData,
                       CFRunLoopRef callbackRunLoop, AudioQueueRef* outQueue) {
  pa_sample_spec spec{};
  if (format == nullptr || callback == nullptr || callbackRunLoop == nullptr || outQueue == nullptr ||
      !sampleSpecFor(*format, &spec)) {
    return -PA_ERR_INVALID;
  }
  int errorCode = 0;
  std::string error;
  std::shared_ptr<Connection> connection = Connection::open("pindrel", &errorCode, &error);
  if (!connection) return errorCode != 0 ? -errorCode : -PA_ERR_UNKNOWN;
  // Lives until the process ends, as every queue does.
  *outQueue = new InputQueue(std::move(connection), spec, callback, userData, callbackRunLoop);
  return noErr;
}

}  // namespace pulse
