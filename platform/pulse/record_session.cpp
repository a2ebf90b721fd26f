#include "platform/pulse/record_session.h"

#include <algorithm>
#include <iterator>

#include "platform/pulse/graph_pace.h"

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
// pipewire-pulse tells a client of PipeWire's new defaults within a few
// milliseconds; a view still behind after this is stale.
constexpr std::int64_t viewRecheckUs = 250 * PA_USEC_PER_MSEC;
// Readings, retryUs apart, while the default names no device: about 10 s.
constexpr int maxUnsettledReads = 30;
// When the probes look after a reconnection, counted from it: a session
// manager sets the defaults within a second or two of a restart.
constexpr std::int64_t probeAtUs[] = {500 * PA_USEC_PER_MSEC, 1 * PA_USEC_PER_SEC, 2 * PA_USEC_PER_SEC,
                                      4 * PA_USEC_PER_SEC, 8 * PA_USEC_PER_SEC};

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
      path_(audioPathFromEnvironment()),
      chunks_(*this, spec.fragmentBytes),
      warm_(spec.sampleSpec, spec.fragmentBytes),
      retry_(newTimer(connection_->api(), onRetry, this)),
      reread_(newTimer(connection_->api(), onReread, this)),
      probeTime_(newTimer(connection_->api(), onProbeTime, this)),
      stallCheck_(newTimer(connection_->api(), onStallCheck, this)) {}

RecordSession::~RecordSession() {
  connection_->setStateListener(nullptr);
  if (connection_->context() != nullptr) {
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  }
}

std::optional<StreamFailure> RecordSession::start(const std::string& source) {
  connection_->setStateListener([this] { contextChanged(); });
  // Which server carries the audio, the nodes behind the names and the
  // graph's rate are known from its state.
  if (!readSnapshot(*connection_, &snapshot_)) snapshot_ = ServerSnapshot{};
  if (!source.empty()) {
    std::optional<StreamFailure> failure = openAndWait(source);
    // PipeWire reachable but not recording for us (a sandbox's refusal, no
    // session manager to link it): the pulse protocol may still serve.
    if (failure && native_ && path_ == AudioPath::automatic && connection_->ready()) {
      nativeRefused_ = true;
      failure = openAndWait(source);
    }
    if (failure) {
      connection_->setStateListener(nullptr);
      return failure;
    }
  }
  clock_.delivered(nowUs());
  watchServer();
  // Like the server's events, only once the first stream stands: a reading
  // meanwhile could make the connection again under it.
  if (path_ != AudioPath::pulse && snapshot_.onPipewire) followNativeDefaults();
  // The outputs to keep prompt are known from the server's state only.
  if (spec_.warmOutputs) readState();
  armStallCheck(clock_.lastUs() + spec_.stallUs);
  return std::nullopt;
}

std::optional<StreamFailure> RecordSession::openAndWait(const std::string& source) {
  ended_.reset();
  if (openStream(source) &&
      connection_->waitUntil([&] { return !stream_ || stream_->state() != RecordStream::State::opening; }) &&
      stream_ && stream_->state() == RecordStream::State::ready) {
    return std::nullopt;
  }
  // A stream that ended is let go of as it ends: its reason was kept.
  StreamFailure failure;
  if (stream_) {
    failure = StreamFailure{stream_->errorCode(), stream_->errorText()};
  } else if (ended_) {
    failure = *ended_;
  } else {
    failure.code = connection_->errorCode();
    failure.text = errorText(failure.code);
  }
  if (failure.code == 0) failure.code = PA_ERR_UNKNOWN;
  closeStream();
  return failure;
}

bool RecordSession::nativeTarget(const std::string& source, std::string* target, bool* monitor) const {
  if (path_ == AudioPath::pulse || nativeRefused_) return false;
  // A PipeWire beside a PulseAudio that plays the sound (only sharing
  // screens) holds none of its devices.
  if (path_ == AudioPath::automatic && !snapshot_.onPipewire) return false;
  // pipewire-pulse names each device after its node; a monitor is its
  // output's node, recorded on the output's side.
  for (const SinkEntry& sink : snapshot_.sinks) {
    if (sink.monitor == source) {
      *target = sink.traits.name;
      *monitor = true;
      return true;
    }
  }
  *target = source;
  *monitor = false;
  return path_ == AudioPath::pipewire || snapshot_.source(source) != nullptr;
}

bool RecordSession::openStream(const std::string& source) {
  std::string target;
  bool monitor = false;
  native_ = nativeTarget(source, &target, &monitor);
  if (native_) {
    stream_ = openNativeStream(connection_->api(), spec_, target, monitor, *this);
    // Forced, PipeWire's stream or none; otherwise the pulse protocol
    // serves where PipeWire cannot be reached.
    if (!stream_ && path_ == AudioPath::pipewire) return false;
    native_ = stream_ != nullptr;
  }
  if (!stream_) {
    RecordSpec asked = spec_;
    asked.fragmentBytes = fragmentToAsk(spec_.sampleSpec, spec_.fragmentBytes, snapshot_.onPipewire, snapshot_.rate);
    stream_ = openPulseStream(connection_->context(), asked, source, *this);
  }
  if (!stream_) return false;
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

void RecordSession::streamStateChanged() {
  connection_->signal();
  if (!stream_ || stream_->state() != RecordStream::State::ended) return;
  // Its device went (or the server refused it): choose again a little later,
  // or sooner when the server announces a change.
  ended_ = StreamFailure{stream_->errorCode(), stream_->errorText()};
  closeStream();
  retryIn(retryUs);
}

void RecordSession::streamSuspendedChanged() { watchClosely(); }

void RecordSession::contextChanged() {
  const pa_context_state_t state = pa_context_get_state(connection_->context());
  if (state == PA_CONTEXT_READY) {
    watchServer();
    readState();
    if (lostServer_) {
      lostServer_ = false;
      startProbes();
      // PipeWire itself went with it: watch the new one.
      if (nativeDefaults_ && !nativeDefaults_->nodes()) followNativeDefaults();
    }
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    dropServer();
    retryIn(retryUs);
  }
}

void RecordSession::dropServer() {
  closeStream();
  warm_.clear();
  subscription_.reset();
  // Its requests die with the context: none will answer.
  reading_.reset();
  ownDefaults_.reset();
  probe_.reset();
  connection_->api()->time_restart(probeTime_.get(), nullptr);
  lostServer_ = true;
}

void RecordSession::startProbes() {
  probesFromUs_ = nowUs();
  probesDone_ = 0;
  disagreed_.reset();
  nextProbe();
}

void RecordSession::nextProbe() {
  if (probesDone_ >= std::size(probeAtUs)) return;
  const timeval tv = at(probesFromUs_ + probeAtUs[probesDone_++]);
  connection_->api()->time_restart(probeTime_.get(), &tv);
}

void RecordSession::onProbeTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* session = static_cast<RecordSession*>(self);
  // PulseAudio keeps no view per client.
  if (!session->connection_->ready() || !session->snapshot_.onPipewire) return;
  session->probe_ = std::make_unique<DefaultsProbe>(
      session->connection_->api(), session->connection_->clientName(),
      [session](std::optional<Defaults> seen) { session->probeAnswered(std::move(seen)); });
  if (!session->probe_->pending()) session->nextProbe();
}

void RecordSession::probeAnswered(std::optional<Defaults> seen) {
  const Defaults known{snapshot_.defaultSink, snapshot_.defaultSource};
  if (!seen || *seen == known || !connection_->ready()) {
    if (seen && *seen == known) disagreed_.reset();
    nextProbe();
    return;
  }
  // The state read last may only be behind: ask this connection again.
  probed_ = std::move(*seen);
  ownDefaults_.reset(pa_context_get_server_info(connection_->context(), onOwnDefaults, this));
  if (!ownDefaults_) nextProbe();
}

void RecordSession::onOwnDefaults(pa_context*, const pa_server_info* info, void* self) {
  auto* session = static_cast<RecordSession*>(self);
  if (info != nullptr && defaultsOf(*info) != session->probed_) {
    // A new client may answer before it has the session manager's choice:
    // only two probes in a row that saw the same make this one stale.
    if (session->disagreed_ && *session->disagreed_ == session->probed_) {
      // Made again outside this connection's own callback.
      session->staleConnection_ = true;
      session->retryIn(0);
      return;
    }
    session->disagreed_ = session->probed_;
    session->nextProbe();
    return;
  }
  session->disagreed_.reset();
  session->readState();
  session->nextProbe();
}

void RecordSession::watchServer() {
  pa_context_set_subscribe_callback(connection_->context(), onServerEvent, this);
  const auto mask =
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                          PA_SUBSCRIPTION_MASK_SOURCE);
  subscription_.reset(pa_context_subscribe(connection_->context(), mask, nullptr, nullptr));
}

void RecordSession::onServerEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
  // A device's change counts as much as its coming and going: after a
  // restart, pipewire-pulse moved its default from an output's monitor to
  // the input that had just come with no server event, only the input's own
  // changes. Readings coalesce, and a steady graph sends no events.
  static_cast<RecordSession*>(self)->readState();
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
  snapshot_ = reading_->snapshot;
  // pipewire-pulse names a default that is not there ("@DEFAULT_SINK@")
  // between a device's going and the session manager's choice of another,
  // and that choice has come with no event: read again a little later.
  const bool unsettled = snapshot_.onPipewire && (snapshot_.sink(snapshot_.defaultSink) == nullptr ||
                                                  snapshot_.source(snapshot_.defaultSource) == nullptr);
  if (!unsettled) {
    unsettledReads_ = 0;
  } else if (unsettledReads_ < maxUnsettledReads) {
    ++unsettledReads_;
    retryIn(retryUs);
  }
  if (viewIsStale()) {
    // Made again outside this connection's own callback.
    staleConnection_ = true;
    retryIn(0);
    return;
  }
  const std::string wanted = choose_(snapshot_);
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

void RecordSession::followNativeDefaults() {
  nativeDefaults_ = watchNativeDefaults(connection_->api(), [this] { readState(); });
  viewBehindSinceUs_.reset();
  remadeFor_.reset();
}

bool RecordSession::viewIsStale() {
  const std::optional<Defaults> nodes = nativeDefaults_ ? nativeDefaults_->nodes() : std::nullopt;
  if (!nodes || namesTheNodes(Defaults{snapshot_.defaultSink, snapshot_.defaultSource}, *nodes)) {
    viewBehindSinceUs_.reset();
    remadeFor_.reset();
    return false;
  }
  // A new connection that sees the same is no stale view: names that
  // differ some other way, which events will settle.
  if (nodes == remadeFor_) return false;
  const std::int64_t now = nowUs();
  if (!viewBehindSinceUs_) viewBehindSinceUs_ = now;
  if (now - *viewBehindSinceUs_ < viewRecheckUs) {
    const timeval tv = at(*viewBehindSinceUs_ + viewRecheckUs);
    connection_->api()->time_restart(reread_.get(), &tv);
    return false;
  }
  viewBehindSinceUs_.reset();
  remadeFor_ = nodes;
  return true;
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
  if (session->staleConnection_) {
    session->staleConnection_ = false;
    session->dropServer();
    if (!session->connection_->reconnect()) session->retryIn(retryUs);
  } else if (session->connection_->good()) {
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
  return connection_->ready() && stream_ && stream_->state() == RecordStream::State::ready && !stream_->suspended();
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

void RecordSession::streamReadable() {
  audioArrived();
  if (freshStream_) {
    // A new stream (another source, a new server) starts later than the old
    // one stopped: the gap is silence, before its first audio.
    freshStream_ = false;
    addSilence(clock_.resume(stream_->readableBytes() / frameBytes(), nowUs()));
  }
  client_.readable();
  deliveredAll();
}

bool RecordSession::nextChunk(Chunk* chunk) {
  // A new stream's audio waits until the gap before it is known: silence
  // handed on meanwhile must not take it first.
  if (freshStream_) return false;
  while (stream_) {
    const std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    if (!stream_->peek(&data, &bytes)) return false;
    const std::size_t frames = bytes / frameBytes();
    const std::size_t skip = clock_.admit(frames, nowUs()) * frameBytes();
    if (skip < bytes) {
      *chunk = Chunk{data != nullptr ? data + skip : nullptr, bytes - skip};
      return true;
    }
    stream_->drop();
  }
  return false;
}

void RecordSession::dropChunk() {
  if (stream_) stream_->drop();
}

}  // namespace pulse
