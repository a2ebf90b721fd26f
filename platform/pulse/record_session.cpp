#include "platform/pulse/record_session.h"

#include <algorithm>
#include <iterator>

#include "platform/pulse/graph_pace.h"

namespace pulse {

namespace {

constexpr std::int64_t retryUs = 300 * PA_USEC_PER_MSEC;
// Readings, retryUs apart, while the default names no device: about 10 s.
constexpr int maxUnsettledReads = 30;
// When the probes look after a reconnection, counted from it: a session
// manager sets the defaults within a second or two of a restart.
constexpr std::int64_t probeAtUs[] = {500 * PA_USEC_PER_MSEC, 1 * PA_USEC_PER_SEC, 2 * PA_USEC_PER_SEC,
                                      4 * PA_USEC_PER_SEC, 8 * PA_USEC_PER_SEC};
// After another client came: its binding waits for the session manager's
// answer for a moment, and two probes in a row must agree.
constexpr std::int64_t afterClientAtUs[] = {250 * PA_USEC_PER_MSEC, 500 * PA_USEC_PER_MSEC, 1 * PA_USEC_PER_SEC};
constexpr std::size_t probeClientsKept = 8;

std::int64_t monotonicUs() { return static_cast<std::int64_t>(pa_rtclock_now()); }

// The loop's timers take wall-clock times and keep them on the monotonic
// clock themselves. libpulse's monotonic timer calls (pa_context_rttime_new,
// _restart) need a context, and these timers run while there is none: the
// reconnection and the silence while the server is gone.
timeval at(std::int64_t us) {
  timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(std::max<std::int64_t>(0, us - monotonicUs())));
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
      flow_(*this, client, spec.request),
      warm_(spec.sampleSpec, spec.request.fragmentBytes),
      retry_(newTimer(connection_->api(), onRetry, this)),
      reread_(newTimer(connection_->api(), onReread, this)),
      probeTime_(newTimer(connection_->api(), onProbeTime, this)),
      watch_(newTimer(connection_->api(), onWatch, this)) {}

RecordSession::~RecordSession() {
  connection_->setStateListener(nullptr);
  if (connection_->context() != nullptr) {
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  }
}

Result<void, Failure> RecordSession::start(const std::string& source) {
  connection_->setStateListener([this] { contextChanged(); });
  // Which server it is and the graph's rate are known from its state.
  Result<ServerSnapshot, Failure> state = readSnapshot(*connection_);
  snapshot_ = state.ok() ? std::move(state.value()) : ServerSnapshot{};
  if (!source.empty()) {
    if (Result<void, Failure> opened = openAndWait(source); !opened.ok()) {
      connection_->setStateListener(nullptr);
      return opened;
    }
  }
  flow_.begin();
  watchServer();
  // The outputs to keep prompt are known from the server's state only.
  if (spec_.request.warmOutputs) readState();
  return Result<void, Failure>::success();
}

Result<void, Failure> RecordSession::openAndWait(const std::string& source) {
  ended_.reset();
  if (openStream(source) &&
      connection_->waitUntil([&] { return !stream_ || stream_->state() != RecordStream::State::opening; }) &&
      stream_ && stream_->state() == RecordStream::State::ready) {
    return Result<void, Failure>::success();
  }
  // A stream that ended is let go of as it ends: its reason was kept.
  Failure failure;
  if (stream_) {
    failure = Failure{stream_->errorCode(), stream_->errorText()};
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

bool RecordSession::openStream(const std::string& source) {
  RecordSpec asked = spec_;
  asked.request.fragmentBytes =
      fragmentToAsk(spec_.sampleSpec, spec_.request.fragmentBytes, snapshot_.onPipewire, snapshot_.rate);
  stream_ = openPulseStream(connection_->context(), asked, source, *this);
  if (!stream_) return false;
  source_ = source;
  flow_.streamOpened();
  return true;
}

void RecordSession::closeStream() {
  flow_.streamClosed();
  stream_.reset();
  source_.clear();
}

void RecordSession::streamStateChanged() {
  connection_->signal();
  if (!stream_ || stream_->state() != RecordStream::State::ended) return;
  // Its device went (or the server refused it): choose again a little later,
  // or sooner when the server announces a change.
  ended_ = Failure{stream_->errorCode(), stream_->errorText()};
  closeStream();
  retryIn(retryUs);
}

void RecordSession::streamSuspendedChanged() { flow_.watchClosely(); }

void RecordSession::contextChanged() {
  const pa_context_state_t state = pa_context_get_state(connection_->context());
  if (state == PA_CONTEXT_READY) {
    watchServer();
    readState();
    if (lostServer_) {
      lostServer_ = false;
      startProbes(probeAtUs, std::size(probeAtUs));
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
  probeArmed_ = false;
  cameClients_.clear();
  lostServer_ = true;
}

void RecordSession::startProbes(const std::int64_t* atUs, std::size_t count) {
  probesFromUs_ = monotonicUs();
  probeAtUs_ = atUs;
  probeCount_ = count;
  probesDone_ = 0;
  disagreed_.reset();
  nextProbe();
}

void RecordSession::nextProbe() {
  if (probesDone_ >= probeCount_) return;
  const timeval tv = at(probesFromUs_ + probeAtUs_[probesDone_++]);
  connection_->api()->time_restart(probeTime_.get(), &tv);
  probeArmed_ = true;
}

void RecordSession::clientCame(std::uint32_t index) {
  // PulseAudio keeps no view per client.
  if (!snapshot_.onPipewire) return;
  cameClients_.push_back(index);
  considerClients();
}

void RecordSession::considerClients() {
  if (probe_ && probe_->pending()) return;
  std::erase_if(cameClients_, [this](std::uint32_t index) {
    return std::find(probeClients_.begin(), probeClients_.end(), index) != probeClients_.end();
  });
  if (cameClients_.empty()) return;
  cameClients_.clear();
  // A series under way looks soon enough.
  if (!probing()) startProbes(afterClientAtUs, std::size(afterClientAtUs));
}

void RecordSession::onProbeTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* session = static_cast<RecordSession*>(self);
  session->probeArmed_ = false;
  // PulseAudio keeps no view per client.
  if (!session->connection_->ready() || !session->snapshot_.onPipewire) return;
  session->probe_ = std::make_unique<DefaultsProbe>(
      session->connection_->api(), session->connection_->clientName(),
      [session](std::optional<Defaults> seen) { session->probeAnswered(std::move(seen)); });
  if (!session->probe_->pending()) session->nextProbe();
}

void RecordSession::probeAnswered(std::optional<Defaults> seen) {
  if (const std::optional<std::uint32_t> index = probe_->clientIndex()) {
    if (probeClients_.size() == probeClientsKept) probeClients_.erase(probeClients_.begin());
    probeClients_.push_back(*index);
  }
  const Defaults known{snapshot_.defaultSink, snapshot_.defaultSource};
  if (!seen || *seen == known || !connection_->ready()) {
    if (seen && *seen == known) disagreed_.reset();
    nextProbe();
  } else {
    // The state read last may only be behind: ask this connection again.
    probed_ = std::move(*seen);
    ownDefaults_.reset(pa_context_get_server_info(connection_->context(), onOwnDefaults, this));
    if (!ownDefaults_) nextProbe();
  }
  // The clients that came while it was under way, now that its own index is known.
  considerClients();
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
                                          PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CLIENT);
  subscription_.reset(pa_context_subscribe(connection_->context(), mask, nullptr, nullptr));
}

void RecordSession::onServerEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                                  void* self) {
  auto* session = static_cast<RecordSession*>(self);
  if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_CLIENT) {
    // A client's coming changes nothing this connection can read.
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) session->clientCame(index);
    return;
  }
  // A device's change counts as much as its coming and going: after a
  // restart, pipewire-pulse moved its default from an output's monitor to
  // the input that had just come with no server event, only the input's own
  // changes. Readings coalesce, and a steady graph sends no events.
  session->readState();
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
  if (spec_.request.warmOutputs) warm_.follow(connection_->context(), reading_->snapshot);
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
  const std::string wanted = choose_(snapshot_);
  if (audio::wantsNewStream(wanted, source_, stream_ != nullptr)) {
    closeStream();
    if (!wanted.empty() && !openStream(wanted)) retryIn(retryUs);
  }
  if (readAgain_) {
    readAgain_ = false;
    const timeval tv = at(monotonicUs());
    connection_->api()->time_restart(reread_.get(), &tv);
  }
}

void RecordSession::onReread(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  static_cast<RecordSession*>(self)->readState();
}

void RecordSession::retryIn(std::int64_t us) {
  const timeval tv = at(monotonicUs() + us);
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

std::int64_t RecordSession::nowUs() const { return monotonicUs(); }

void RecordSession::armWatch(std::int64_t atUs) {
  const timeval tv = at(atUs);
  connection_->api()->time_restart(watch_.get(), &tv);
}

void RecordSession::onWatch(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  static_cast<RecordSession*>(self)->flow_.watchDue();
}

bool RecordSession::streaming() const {
  return connection_->ready() && stream_ && stream_->state() == RecordStream::State::ready && !stream_->suspended();
}

void RecordSession::streamReadable() { flow_.audioReady(); }

bool RecordSession::streamPeek(const std::uint8_t** data, std::size_t* bytes) {
  return stream_ && stream_->peek(data, bytes);
}

void RecordSession::streamDrop() {
  if (stream_) stream_->drop();
}

std::size_t RecordSession::streamReadableBytes() const { return stream_ ? stream_->readableBytes() : 0; }

}  // namespace pulse
