/*
 * Records and follows the default nodes through PipeWire, behind the back end's own RecordStream
 * and NativeDefaults interfaces. Both wrappers put their event descriptor on the connection's
 * loop, so news arrives as a wake-up: pending events are taken first, then the listener or
 * callback is told. The two functions at the end build the wrappers and return null when the
 * PipeWire object does not open, the loop gives no event for it, or the sample format has no
 * counterpart.
 */
#include <cerrno>

#include "platform/pipewire/defaults_watch.h"
#include "platform/pipewire/native_stream.h"
#include "platform/pulse/record_stream.h"

namespace pulse {

namespace {

pipewire::SampleFormat nativeFormat(pa_sample_format_t format, bool* known) {
  *known = true;
  switch (format) {
    case PA_SAMPLE_S16LE: return pipewire::SampleFormat::s16le;
    case PA_SAMPLE_S16BE: return pipewire::SampleFormat::s16be;
    case PA_SAMPLE_FLOAT32LE: return pipewire::SampleFormat::f32le;
    case PA_SAMPLE_FLOAT32BE: return pipewire::SampleFormat::f32be;
    // The format returned here just fills the return value; openNativeStream looks at known first
    // and gives up.
    default: *known = false; return pipewire::SampleFormat::f32le;
  }
}

// The PipeWire stream, answered on the connection's loop: its event file
// descriptor is one of the loop's.
class NativeRecordStream final : public RecordStream {
 public:
  NativeRecordStream(pa_mainloop_api* api, std::unique_ptr<pipewire::NativeStream> stream, Listener& listener)
      : api_(api), stream_(std::move(stream)), listener_(listener) {
    event_ = api_->io_new(api_, stream_->eventFd(), PA_IO_EVENT_INPUT, onEvents, this);
  }
  ~NativeRecordStream() override {
    // Freed before the members go, so the loop cannot call onEvents on a stream that is already
    // destroyed.
    if (event_ != nullptr) api_->io_free(event_);
  }
  NativeRecordStream(const NativeRecordStream&) = delete;
  NativeRecordStream& operator=(const NativeRecordStream&) = delete;

  bool watched() const { return event_ != nullptr; }

  State state() const override {
    switch (stream_->state()) {
      case pipewire::NativeStream::State::ready: return State::ready;
      case pipewire::NativeStream::State::ended: return State::ended;
      default: return State::opening;
    }
  }
  // Pausing counts while the stream is ready and at no other time, so a paused stream that ends
  // first reports itself as no longer suspended.
  bool suspended() const override { return stream_->state() == pipewire::NativeStream::State::ready && stream_->paused(); }
  std::size_t readableBytes() const override { return stream_->readableBytes(); }
  bool peek(const std::uint8_t** data, std::size_t* bytes) override { return stream_->peek(data, bytes); }
  void drop() override { stream_->drop(); }
  int errorCode() const override {
    // Translates errno values into the library's codes, so callers handle one set of errors;
    // ETIMEDOUT becomes PA_ERR_TIMEOUT, and a value not listed becomes PA_ERR_UNKNOWN.
    switch (stream_->endError()) {
      case ENOENT: return PA_ERR_NOENTITY;
      case ETIMEDOUT: return PA_ERR_TIMEOUT;
      case EACCES:
      case EPERM: return PA_ERR_ACCESS;
      case EPIPE:
      case ECONNRESET: return PA_ERR_CONNECTIONTERMINATED;
      case ENOTCONN:
      case ECONNREFUSED: return PA_ERR_CONNECTIONREFUSED;
      default: return PA_ERR_UNKNOWN;
    }
  }
  std::string errorText() const override { return stream_->endReason(); }

 private:
  static void onEvents(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
    static_cast<NativeRecordStream*>(self)->answer();
  }

  // The listener may let go of this stream when told of its state: that is
  // told last.
  void answer() {
    stream_->takeEvents();
    const bool nowSuspended = suspended();
    if (nowSuspended != suspended_) {
      suspended_ = nowSuspended;
      listener_.streamSuspendedChanged();
    }
    const State now = state();
    // Asked in the ended state too, and before the state is told: a stream that ends with 400
    // bytes waiting gives streamReadable, then streamStateChanged, so the listener can still take
    // the last audio.
    if (now != State::opening && stream_->readableBytes() > 0) listener_.streamReadable();
    if (now != state_) {
      // Stored before the call, because this object may be gone when the call returns.
      state_ = now;
      listener_.streamStateChanged();
    }
  }

  pa_mainloop_api* const api_;
  const std::unique_ptr<pipewire::NativeStream> stream_;
  Listener& listener_;
  pa_io_event* event_ = nullptr;
  // The state last told to the listener. It starts as opening, so the first move to ready or ended
  // counts as a change.
  State state_ = State::opening;
  bool suspended_ = false;
};

class WatchedDefaults final : public NativeDefaults {
 public:
  WatchedDefaults(pa_mainloop_api* api, std::unique_ptr<pipewire::DefaultsWatch> watch, std::function<void()> changed)
      : api_(api), watch_(std::move(watch)), changed_(std::move(changed)) {
    event_ = api_->io_new(api_, watch_->eventFd(), PA_IO_EVENT_INPUT, onEvents, this);
  }
  ~WatchedDefaults() override {
    if (event_ != nullptr) api_->io_free(event_);
  }
  WatchedDefaults(const WatchedDefaults&) = delete;
  WatchedDefaults& operator=(const WatchedDefaults&) = delete;

  bool watched() const { return event_ != nullptr; }

  std::optional<Defaults> nodes() const override {
    // No value means the defaults are not known yet, which differs from known defaults whose names
    // are empty.
    if (!watch_->known()) return std::nullopt;
    const pipewire::DefaultNodes nodes = watch_->defaults();
    return Defaults{nodes.sink, nodes.source};
  }

 private:
  static void onEvents(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
    auto* watched = static_cast<WatchedDefaults*>(self);
    watched->watch_->takeEvents();
    // Called after each wake-up without comparing old and new names, so the callback has to read
    // nodes() and decide for itself whether something changed.
    watched->changed_();
  }

  pa_mainloop_api* const api_;
  const std::unique_ptr<pipewire::DefaultsWatch> watch_;
  const std::function<void()> changed_;
  pa_io_event* event_ = nullptr;
};

}  // namespace

std::unique_ptr<NativeDefaults> watchNativeDefaults(pa_mainloop_api* api, std::function<void()> changed) {
  std::unique_ptr<pipewire::DefaultsWatch> watch = pipewire::DefaultsWatch::open();
  if (!watch) return nullptr;
  auto watched = std::make_unique<WatchedDefaults>(api, std::move(watch), std::move(changed));
  // Without an event the watch would never be answered. Dropping the wrapper here is fine for its
  // destructor, which skips a null event.
  if (!watched->watched()) return nullptr;
  return watched;
}

std::unique_ptr<RecordStream> openNativeStream(pa_mainloop_api* api, const RecordSpec& spec, const std::string& target,
                                               bool monitor, RecordStream::Listener& listener) {
  pipewire::StreamSpec native;
  bool known = false;
  native.format = nativeFormat(spec.sampleSpec.format, &known);
  if (!known) return nullptr;
  native.name = spec.streamName;
  native.target = target;
  native.monitor = monitor;
  native.rate = spec.sampleSpec.rate;
  pa_channel_map map;
  // Gives a map for channel counts without a standard layout too, by filling up with auxiliary
  // positions. Two channels become front-left and front-right.
  pa_channel_map_init_extend(&map, spec.sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
  for (unsigned i = 0; i < map.channels; ++i) native.positions.emplace_back(pa_channel_position_to_string(map.map[i]));
  // The pulse protocol's default for what waits: two seconds.
  native.bufferBytes = spec.bufferBytes != 0 ? spec.bufferBytes : pa_usec_to_bytes(2 * PA_USEC_PER_SEC, &spec.sampleSpec);
  std::unique_ptr<pipewire::NativeStream> stream = pipewire::NativeStream::open(native);
  if (!stream) return nullptr;
  auto recordStream = std::make_unique<NativeRecordStream>(api, std::move(stream), listener);
  if (!recordStream->watched()) return nullptr;
  return recordStream;
}

}  // namespace pulse
