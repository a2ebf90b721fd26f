#include "platform/pulse/record_session.h"

#include <algorithm>
#include <cstring>

namespace pulse {

namespace {

constexpr std::int64_t retryUs = 300 * PA_USEC_PER_MSEC;
// A stall is confirmed one loop turn later: a loop that was itself held up
// finds the audio waiting on the socket and reads it first.
constexpr std::int64_t confirmUs = 2 * PA_USEC_PER_MSEC;
constexpr std::int64_t silenceTickUs = 50 * PA_USEC_PER_MSEC;
// A stream that should deliver and does not, with no reason known, is given
// this long: a loaded machine may hold a server up for a moment.
constexpr std::int64_t unexplainedStallUs = 1 * PA_USEC_PER_SEC;

std::int64_t nowUs() { return static_cast<std::int64_t>(pa_rtclock_now()); }

// The loop's timers take wall-clock times and keep them on the monotonic
// clock themselves. libpulse's monotonic timer calls (pa_context_rttime_new,
// _restart) need a context, and these timers run while there is none: the
// reconnection and the silence while the server is gone.
timeval at(std::int64_t us) {
  timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(std::max<std::int64_t>(0, us - nowUs())));
  return tv;
}

TimeEventHandle newTimer(pa_mainloop_api* api, pa_time_event_cb_t callback, void* self) {
  return TimeEventHandle(api->time_new(api, nullptr, callback, self), TimeEventRelease{api});
}

}  // namespace

RecordSession::RecordSession(std::shared_ptr<Connection> connection, RecordSpec spec, SourceChoice choose,
                             Client& client)
    : connection_(std::move(connection)),
      spec_(spec),
      choose_(std::move(choose)),
      client_(client),
      clock_(ClockRules{static_cast<double>(spec.sampleSpec.rate), spec.slackUs}),
      chunks_(*this, spec.fragmentBytes),
      warm_(spec.sampleSpec, spec.fragmentBytes),
      retry_(newTimer(connection_->api(), onRetry, this)),
      reread_(newTimer(connection_->api(), onReread, this)),
      stallCheck_(newTimer(connection_->api(), onStallCheck, this)) {}

RecordSession::~RecordSession() {
  connection_->setStateListener(nullptr);
  if (connection_->context() != nullptr) {
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  }
}

int RecordSession::start(const std::string& source) {
  connection_->setStateListener([this] { contextChanged(); });
  if (!source.empty()) {
    if (!openStream(source) ||
        !connection_->waitUntil([&] { return !stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_CREATING; }) ||
        !stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
      const int error = connection_->errorCode();
      closeStream();
      connection_->setStateListener(nullptr);
      return error != 0 ? error : PA_ERR_UNKNOWN;
    }
  }
  clock_.delivered(nowUs());
  watchServer();
  // The outputs to keep prompt are known from the server's state only.
  if (spec_.warmOutputs) readState();
  armStallCheck(clock_.lastUs() + spec_.stallUs);
  return 0;
}

bool RecordSession::openStream(const std::string& source) {
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec_.sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
  const PropertyListHandle properties(pa_proplist_new());
  // PipeWire adds the channels of a down-mix at -3 dB each, so loud stereo
  // clips; the mean is what PulseAudio gives and what the programs expect.
  pa_proplist_sets(properties.get(), "channelmix.normalize", "true");
  StreamHandle stream(pa_stream_new_with_proplist(connection_->context(), spec_.streamName, &spec_.sampleSpec, &map,
                                                  properties.get()));
  if (!stream) return false;
  pa_stream_set_state_callback(stream.get(), onStreamState, this);
  pa_stream_set_read_callback(stream.get(), onReadable, this);
  pa_stream_set_suspended_callback(stream.get(), onSuspended, this);

  // The server's default fragment is about two seconds: always say.
  pa_buffer_attr attributes;
  std::memset(&attributes, 0xff, sizeof attributes);
  attributes.fragsize = spec_.fragmentBytes;
  if (spec_.bufferBytes != 0) attributes.maxlength = spec_.bufferBytes;
  // Never moved by the server: a monitor's stream would land on a microphone
  // and a chosen microphone on another one. The session moves by itself.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream.get(), source.c_str(), &attributes, flags) < 0) return false;
  stream_ = std::move(stream);
  source_ = source;
  freshStream_ = true;
  watchClosely();
  return true;
}

void RecordSession::closeStream() {
  watchClosely();
  chunks_.forgetStream();
  stream_.reset();
  source_.clear();
}

void RecordSession::addSilence(std::size_t frames) { chunks_.addSilence(frames * frameBytes()); }

void RecordSession::onStreamState(pa_stream*, void* self) {
  auto* session = static_cast<RecordSession*>(self);
  session->connection_->signal();
  session->streamChanged();
}

void RecordSession::streamChanged() {
  if (!stream_) return;
  const pa_stream_state_t state = pa_stream_get_state(stream_.get());
  if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
  // Its device went (or the server refused it): choose again a little later,
  // or sooner when the server announces a change.
  closeStream();
  retryIn(retryUs);
}

void RecordSession::onSuspended(pa_stream*, void* self) { static_cast<RecordSession*>(self)->watchClosely(); }

void RecordSession::contextChanged() {
  const pa_context_state_t state = pa_context_get_state(connection_->context());
  if (state == PA_CONTEXT_READY) {
    watchServer();
    readState();
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    closeStream();
    warm_.clear();
    subscription_.reset();
    // Its requests died with the context: none will answer.
    reading_.reset();
    retryIn(retryUs);
  }
}

void RecordSession::watchServer() {
  pa_context_set_subscribe_callback(connection_->context(), onServerEvent, this);
  const auto mask =
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                          PA_SUBSCRIPTION_MASK_SOURCE);
  subscription_.reset(pa_context_subscribe(connection_->context(), mask, nullptr, nullptr));
}

void RecordSession::onServerEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
  const unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // A default that changed, a device that came or went; not the many
  // changes of volume and state.
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER || type != PA_SUBSCRIPTION_EVENT_CHANGE) {
    static_cast<RecordSession*>(self)->readState();
  }
}

void RecordSession::readState() {
  if (!connection_->ready()) return;
  if (reading()) {
    readAgain_ = true;
    return;
  }
  reading_ = std::make_unique<SnapshotReading>(connection_->context(), [this](bool complete) { stateRead(complete); });
  if (!reading()) retryIn(retryUs);
}

void RecordSession::stateRead(bool complete) {
  if (!complete) {
    retryIn(retryUs);
    return;
  }
  if (spec_.warmOutputs) warm_.follow(connection_->context(), reading_->snapshot);
  const std::string wanted = choose_(reading_->snapshot);
  if (wanted != source_ || (!stream_ && !wanted.empty())) {
    closeStream();
    if (!wanted.empty() && !openStream(wanted)) retryIn(retryUs);
  }
  if (readAgain_) {
    readAgain_ = false;
    const timeval tv = at(nowUs());
    connection_->api()->time_restart(reread_.get(), &tv);
  }
}

void RecordSession::onReread(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  static_cast<RecordSession*>(self)->readState();
}

void RecordSession::retryIn(std::int64_t us) {
  const timeval tv = at(nowUs() + us);
  connection_->api()->time_restart(retry_.get(), &tv);
}

void RecordSession::onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* session = static_cast<RecordSession*>(self);
  if (session->connection_->good()) {
    session->readState();
  } else if (!session->connection_->reconnect()) {
    session->retryIn(retryUs);
  }
}

void RecordSession::armStallCheck(std::int64_t atUs) {
  stallCheckAtUs_ = atUs;
  const timeval tv = at(atUs);
  connection_->api()->time_restart(stallCheck_.get(), &tv);
}

void RecordSession::audioArrived() {
  // Nothing else on the healthy path: the watch looks at the time of the
  // last delivery (set once the chunk is out) when it wakes, so a chunk
  // costs it no restart of its timer.
  watch_ = Watch::healthy;
}

void RecordSession::deliveredAll() {
  // A write to a slow reader may have held this loop for seconds, and the
  // audio waiting at the server comes next: the watch counts from now.
  clock_.delivered(nowUs());
}

void RecordSession::watchClosely() {
  const std::int64_t at = std::max(nowUs(), clock_.lastUs() + spec_.stallUs);
  if (at < stallCheckAtUs_) armStallCheck(at);
}

bool RecordSession::streaming() const {
  return connection_->ready() && stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY &&
         pa_stream_is_suspended(stream_.get()) == 0;
}

bool RecordSession::interrupted() const { return freshStream_ || !streaming(); }

void RecordSession::onStallCheck(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* session = static_cast<RecordSession*>(self);
  const std::int64_t now = nowUs();
  if (session->watch_ == Watch::healthy) {
    // A stream that is there, ready and awake is only late: the server is
    // busy, and its audio will come. Silence then would replace it.
    const std::int64_t patience = session->interrupted() ? session->spec_.stallUs : unexplainedStallUs;
    if (now - session->clock_.lastUs() < patience) {
      session->armStallCheck(session->clock_.lastUs() + patience);
      return;
    }
    session->watch_ = Watch::confirming;
    session->armStallCheck(now + confirmUs);
    return;
  }
  session->watch_ = Watch::filling;
  session->armStallCheck(now + silenceTickUs);
  // A capture with nothing to record from its start (no real input, an
  // output that is asleep) gets its clock here, and silence from the next tick.
  if (!session->clock_.started()) session->clock_.admit(0, now);
  if (const std::size_t frames = session->clock_.silence(now, session->streaming()); frames > 0) {
    session->addSilence(frames);
    session->client_.readable();
    session->clock_.delivered(nowUs());
  }
}

void RecordSession::onReadable(pa_stream* stream, std::size_t, void* self) {
  auto* session = static_cast<RecordSession*>(self);
  session->audioArrived();
  if (session->freshStream_) {
    // A new stream (another source, a new server) starts later than the old
    // one stopped: the gap is silence, before its first audio.
    session->freshStream_ = false;
    const std::size_t frames = pa_stream_readable_size(stream) / session->frameBytes();
    session->addSilence(session->clock_.resume(frames, nowUs()));
  }
  session->client_.readable();
  session->deliveredAll();
}

bool RecordSession::nextChunk(Chunk* chunk) {
  // A new stream's audio waits until the gap before it is known: silence
  // handed on meanwhile must not take it first.
  if (freshStream_) return false;
  while (stream_) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_.get(), &data, &bytes) < 0 || bytes == 0) return false;
    const std::size_t frames = bytes / frameBytes();
    const std::size_t skip = clock_.admit(frames, nowUs()) * frameBytes();
    if (skip < bytes) {
      *chunk = Chunk{data != nullptr ? static_cast<const std::uint8_t*>(data) + skip : nullptr, bytes - skip};
      return true;
    }
    pa_stream_drop(stream_.get());
  }
  return false;
}

void RecordSession::dropChunk() {
  if (stream_) pa_stream_drop(stream_.get());
}

}  // namespace pulse
