#include "platform/pipewire/native_stream.h"

#include "platform/pipewire/library.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace pipewire {

namespace {

// A server that does not link the stream to its node by then never will
// (no session manager, a node it will not link): the caller records another
// way or tries again.
constexpr std::uint64_t linkTimeoutNs = 2'000'000'000;

// The graph runs at the shortest latency any of its nodes asks for, rounded
// down to a power of two and held within its smallest and largest quantum. A
// guest that asks for more than any largest quantum a server is set to (its
// quantum limit, 8192 frames at 48 kHz) is never that shortest: it takes the
// pace the other clients set, or the largest quantum when none sets one.
constexpr const char* graphsOwnPace = "8192/48000";

spa_audio_format spaFormat(SampleFormat format) {
  switch (format) {
    case SampleFormat::s16le: return SPA_AUDIO_FORMAT_S16_LE;
    case SampleFormat::s16be: return SPA_AUDIO_FORMAT_S16_BE;
    case SampleFormat::f32le: return SPA_AUDIO_FORMAT_F32_LE;
    case SampleFormat::f32be: return SPA_AUDIO_FORMAT_F32_BE;
  }
  return SPA_AUDIO_FORMAT_UNKNOWN;
}

std::size_t sampleBytes(SampleFormat format) {
  return format == SampleFormat::s16le || format == SampleFormat::s16be ? 2 : 4;
}

// SPA_AUDIO_CHANNEL_UNKNOWN for a name not known.
std::uint32_t spaPosition(const std::string& name) {
  static const std::pair<const char*, spa_audio_channel> named[] = {
      {"mono", SPA_AUDIO_CHANNEL_MONO},
      {"front-left", SPA_AUDIO_CHANNEL_FL},
      {"front-right", SPA_AUDIO_CHANNEL_FR},
      {"front-center", SPA_AUDIO_CHANNEL_FC},
      {"rear-center", SPA_AUDIO_CHANNEL_RC},
      {"rear-left", SPA_AUDIO_CHANNEL_RL},
      {"rear-right", SPA_AUDIO_CHANNEL_RR},
      {"lfe", SPA_AUDIO_CHANNEL_LFE},
      {"front-left-of-center", SPA_AUDIO_CHANNEL_FLC},
      {"front-right-of-center", SPA_AUDIO_CHANNEL_FRC},
      {"side-left", SPA_AUDIO_CHANNEL_SL},
      {"side-right", SPA_AUDIO_CHANNEL_SR},
      {"top-center", SPA_AUDIO_CHANNEL_TC},
      {"top-front-left", SPA_AUDIO_CHANNEL_TFL},
      {"top-front-right", SPA_AUDIO_CHANNEL_TFR},
      {"top-front-center", SPA_AUDIO_CHANNEL_TFC},
      {"top-rear-left", SPA_AUDIO_CHANNEL_TRL},
      {"top-rear-right", SPA_AUDIO_CHANNEL_TRR},
      {"top-rear-center", SPA_AUDIO_CHANNEL_TRC},
  };
  for (const auto& [text, position] : named) {
    if (name == text) return position;
  }
  unsigned aux = 0;
  if (name.starts_with("aux") && std::sscanf(name.c_str() + 3, "%u", &aux) == 1 && aux < 64 &&
      name == "aux" + std::to_string(aux)) {
    return SPA_AUDIO_CHANNEL_AUX0 + aux;
  }
  return SPA_AUDIO_CHANNEL_UNKNOWN;
}

}  // namespace

struct NativeStream::Listeners {
  spa_hook core{};
  spa_hook registry{};
  spa_hook stream{};
  spa_source* linkTimer = nullptr;
  pw_core_events coreEvents{};
  pw_registry_events registryEvents{};
  pw_stream_events streamEvents{};
};

Result<std::unique_ptr<NativeStream>, Failure> NativeStream::open(ClientLoop& client, const StreamSpec& spec) {
  const auto invalid = [&](const std::string& what) {
    return Failure{audio::errorInvalid, "a stream on " + spec.target + " with " + what};
  };
  if (spec.target.empty()) return Failure{audio::errorInvalid, "a stream on no node"};
  if (spec.positions.empty() || spec.positions.size() > SPA_AUDIO_MAX_CHANNELS) {
    return invalid(std::to_string(spec.positions.size()) + " channels");
  }
  if (spec.rate == 0) return invalid("no rate");
  for (const std::string& position : spec.positions) {
    if (spaPosition(position) == SPA_AUDIO_CHANNEL_UNKNOWN) return invalid("the channel position " + position);
  }
  const Result<const Library*, std::string>& lib = library();
  if (!lib.ok()) return Failure{audio::errorConnectionRefused, lib.error()};
  std::unique_ptr<NativeStream> stream(new NativeStream(*lib.value(), client, spec));
  if (const Result<void, std::string> started = stream->start(); !started.ok()) {
    return Failure{audio::errorUnknown, "PipeWire refused a stream on " + spec.target + ": " + started.error()};
  }
  return Result<std::unique_ptr<NativeStream>, Failure>::success(std::move(stream));
}

NativeStream::NativeStream(const Library& lib, ClientLoop& client, const StreamSpec& spec)
    : lib_(lib),
      client_(client),
      spec_(spec),
      frameBytes_(sampleBytes(spec.format) * spec.positions.size()),
      listeners_(std::make_unique<Listeners>()),
      watch_(*this, spec.target) {
  // What the hand-off to the loop thread needs: a few of the longest
  // cycles. The loop never waits for a reader (a paused one's backlog is
  // kept where the output is written), so nothing more piles up here.
  const std::size_t longestCycleBytes = (std::size_t{8192} * spec.rate + 47999) / 48000 * frameBytes_;
  const std::size_t capacity = 4 * longestCycleBytes;
  // Whole frames on either side of the wrap.
  ring_.resize((capacity + frameBytes_ - 1) / frameBytes_ * frameBytes_);
}

NativeStream::~NativeStream() { stop(); }

Result<void, std::string> NativeStream::start() {
  started_ = true;
  if (!notifier_.valid()) return std::string("no event descriptor to wake its reader: ") + std::strerror(notifier_.error());
  Result<void, std::string> connected = Result<void, std::string>::success();
  client_.locked([&] {
    connected = connectStream();
    return connected.ok();
  });
  return connected;
}

namespace {

// The step, and the library's reason: errno, or a negative result.
std::string failedStep(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }

}  // namespace

Result<void, std::string> NativeStream::connectStream() {
  pw_core* const core = client_.core();
  Listeners& l = *listeners_;
  l.coreEvents.version = PW_VERSION_CORE_EVENTS;
  l.coreEvents.done = [](void* self, std::uint32_t id, int seq) {
    if (id == PW_ID_CORE) static_cast<NativeStream*>(self)->watch_.roundTripDone(seq);
  };
  l.coreEvents.error = [](void* self, std::uint32_t, int, int res, const char* message) {
    static_cast<NativeStream*>(self)->watch_.coreError(res, message);
  };
  pw_core_add_listener(core, &l.core, &l.coreEvents, this);

  errno = 0;
  registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) return failedStep("pw_core_get_registry", errno != 0 ? errno : ENOMEM);
  l.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
  l.registryEvents.global = [](void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                               const spa_dict* props) { static_cast<NativeStream*>(self)->watch_.global(id, type, props); };
  l.registryEvents.global_remove = [](void* self, std::uint32_t id) {
    static_cast<NativeStream*>(self)->watch_.removed(id);
  };
  pw_registry_add_listener(registry_, &l.registry, &l.registryEvents, this);
  watch_.syncAsked(pw_core_sync(core, PW_ID_CORE, 0));

  errno = 0;
  pw_properties* props = lib_.pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_APP_NAME, spec_.name.c_str(),
      PW_KEY_NODE_NAME, spec_.name.c_str(), PW_KEY_TARGET_OBJECT, spec_.target.c_str(), PW_KEY_NODE_LATENCY,
      graphsOwnPace,
      // Moved or fallen back, the stream would record another device: the
      // owner chooses and opens a new one itself.
      PW_KEY_NODE_DONT_RECONNECT, "true", "node.dont-fallback", "true", "node.dont-move", "true",
      // The mean of the channels, as PulseAudio mixes down; PipeWire's own
      // mix adds them at -3 dB, and loud stereo clips.
      "channelmix.normalize", "true", nullptr);
  if (props == nullptr) return failedStep("pw_properties_new", errno != 0 ? errno : ENOMEM);
  if (spec_.monitor) lib_.pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
  errno = 0;
  stream_ = lib_.pw_stream_new(core, spec_.name.c_str(), props);
  if (stream_ == nullptr) return failedStep("pw_stream_new", errno != 0 ? errno : ENOMEM);
  l.streamEvents.version = PW_VERSION_STREAM_EVENTS;
  l.streamEvents.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<NativeStream*>(self)->watch_.streamState(state, error);
  };
  l.streamEvents.process = [](void* self) { static_cast<NativeStream*>(self)->process(); };
  lib_.pw_stream_add_listener(stream_, &l.stream, &l.streamEvents, this);

  spa_audio_info_raw info{};
  info.format = spaFormat(spec_.format);
  info.rate = spec_.rate;
  info.channels = static_cast<std::uint32_t>(spec_.positions.size());
  for (std::size_t i = 0; i < spec_.positions.size(); ++i) info.position[i] = spaPosition(spec_.positions[i]);
  std::uint8_t podBuffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // The audio is copied out on the data thread itself: no second wake-up
  // of the loop thread per quantum.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (const int connected = lib_.pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
      connected < 0) {
    return failedStep("pw_stream_connect", -connected);
  }

  l.linkTimer = pw_loop_add_timer(
      client_.loop(),
      [](void* self, std::uint64_t) { static_cast<NativeStream*>(self)->watch_.linkTimedOut(); }, this);
  if (l.linkTimer != nullptr) {
    timespec timeout{static_cast<time_t>(linkTimeoutNs / 1'000'000'000), static_cast<long>(linkTimeoutNs % 1'000'000'000)};
    pw_loop_update_timer(client_.loop(), l.linkTimer, &timeout, nullptr, false);
  }
  return Result<void, std::string>::success();
}

void NativeStream::stop() {
  if (!started_) return;
  client_.locked([this] {
    Listeners& l = *listeners_;
    if (l.linkTimer != nullptr) pw_loop_destroy_source(client_.loop(), l.linkTimer);
    l.linkTimer = nullptr;
    if (stream_ != nullptr) {
      spa_hook_remove(&l.stream);
      lib_.pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
    if (registry_ != nullptr) {
      spa_hook_remove(&l.registry);
      lib_.pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    // Never added where the set-up did not run.
    if (l.core.link.next != nullptr) spa_hook_remove(&l.core);
    return true;
  });
}

void NativeStream::notify() { notifier_.notify(); }

void NativeStream::takeEvents() { notifier_.take(); }

std::uint32_t NativeStream::selfNode() const {
  return stream_ != nullptr ? lib_.pw_stream_get_node_id(stream_) : SPA_ID_INVALID;
}

void NativeStream::process() {
  // Every buffer that waits: after a late wake-up there may be more than
  // one, and a stream left a buffer behind would stay behind.
  while (pw_buffer* buffer = lib_.pw_stream_dequeue_buffer(stream_)) {
    const spa_data& data = buffer->buffer->datas[0];
    if (watch_.flowing() && data.data != nullptr && data.chunk != nullptr) {
      const std::size_t offset = std::min<std::size_t>(data.chunk->offset, data.maxsize);
      const std::size_t bytes = std::min<std::size_t>(data.chunk->size, data.maxsize - offset);
      store(static_cast<const std::uint8_t*>(data.data) + offset, bytes - bytes % frameBytes_);
    }
    lib_.pw_stream_queue_buffer(stream_, buffer);
  }
}

void NativeStream::store(const std::uint8_t* from, std::size_t bytes) {
  const std::size_t capacity = ring_.size();
  const std::size_t w = written_.load(std::memory_order_relaxed);
  const std::size_t room = capacity - (w - read_.load(std::memory_order_acquire));
  // An owner that fell a whole ring behind loses the newest audio, as a
  // server's full record buffer would.
  bytes = std::min(bytes, room);
  const std::size_t at = w % capacity;
  const std::size_t first = std::min(bytes, capacity - at);
  std::memcpy(ring_.data() + at, from, first);
  std::memcpy(ring_.data(), from + first, bytes - first);
  written_.store(w + bytes, std::memory_order_release);
  // Each cycle's audio leaves as the cycle ends: the graph's period is the
  // only batching, and a cycle with nothing for the owner wakes nobody.
  if (bytes > 0) notify();
}

std::size_t NativeStream::readableBytes() const {
  return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

bool NativeStream::peek(const std::uint8_t** data, std::size_t* bytes) {
  const std::size_t r = read_.load(std::memory_order_relaxed);
  const std::size_t waiting = written_.load(std::memory_order_acquire) - r;
  if (waiting == 0) return false;
  const std::size_t at = r % ring_.size();
  *data = ring_.data() + at;
  *bytes = peeked_ = std::min(waiting, ring_.size() - at);
  return true;
}

void NativeStream::drop() {
  read_.store(read_.load(std::memory_order_relaxed) + peeked_, std::memory_order_release);
  peeked_ = 0;
}

}  // namespace pipewire
