#include <cstring>

#include "platform/pulse/connection.h"
#include "platform/pulse/handles.h"
#include "platform/pulse/record_stream.h"

namespace pulse {

namespace {

class PulseStream final : public RecordStream {
 public:
  PulseStream(StreamHandle stream, Listener& listener) : stream_(std::move(stream)), listener_(listener) {
    pa_stream_set_state_callback(stream_.get(), onState, this);
    pa_stream_set_read_callback(stream_.get(), onReadable, this);
    pa_stream_set_suspended_callback(stream_.get(), onSuspended, this);
  }

  State state() const override {
    switch (pa_stream_get_state(stream_.get())) {
      case PA_STREAM_READY: return State::ready;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED: return State::ended;
      default: return State::opening;
    }
  }
  bool suspended() const override { return pa_stream_is_suspended(stream_.get()) > 0; }
  std::size_t readableBytes() const override {
    const std::size_t bytes = pa_stream_readable_size(stream_.get());
    return bytes == static_cast<std::size_t>(-1) ? 0 : bytes;
  }
  bool peek(const std::uint8_t** data, std::size_t* bytes) override {
    const void* at = nullptr;
    if (pa_stream_peek(stream_.get(), &at, bytes) < 0 || *bytes == 0) return false;
    *data = static_cast<const std::uint8_t*>(at);
    return true;
  }
  void drop() override { pa_stream_drop(stream_.get()); }
  int errorCode() const override { return pa_context_errno(pa_stream_get_context(stream_.get())); }
  std::string errorText() const override { return pulse::errorText(errorCode()); }

 private:
  static void onState(pa_stream*, void* self) { static_cast<PulseStream*>(self)->listener_.streamStateChanged(); }
  static void onSuspended(pa_stream*, void* self) {
    static_cast<PulseStream*>(self)->listener_.streamSuspendedChanged();
  }
  static void onReadable(pa_stream*, std::size_t, void* self) {
    static_cast<PulseStream*>(self)->listener_.streamReadable();
  }

  StreamHandle stream_;
  Listener& listener_;
};

}  // namespace

std::unique_ptr<RecordStream> openPulseStream(pa_context* context, const RecordSpec& spec, const std::string& source,
                                              RecordStream::Listener& listener) {
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
  const PropertyListHandle properties(pa_proplist_new());
  // PipeWire adds the channels of a down-mix at -3 dB each, so loud stereo
  // clips; the mean is what PulseAudio gives and what the programs expect.
  pa_proplist_sets(properties.get(), "channelmix.normalize", "true");
  StreamHandle stream(pa_stream_new_with_proplist(context, spec.request.streamName, &spec.sampleSpec, &map, properties.get()));
  if (!stream) return nullptr;
  pa_stream* raw = stream.get();
  auto recordStream = std::make_unique<PulseStream>(std::move(stream), listener);
  // The server's default fragment is about two seconds: always say.
  pa_buffer_attr attributes;
  std::memset(&attributes, 0xff, sizeof attributes);
  attributes.fragsize = spec.request.fragmentBytes;
  if (spec.request.bufferBytes != 0) attributes.maxlength = spec.request.bufferBytes;
  // Never moved by the server: a monitor's stream would land on a microphone
  // and a chosen microphone on another one. The session moves by itself.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(raw, source.c_str(), &attributes, flags) < 0) return nullptr;
  return recordStream;
}

}  // namespace pulse
