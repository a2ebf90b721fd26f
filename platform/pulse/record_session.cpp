/*
 * Server events, timers and stream callbacks all end in recording_, which decides, and this code
 * carries its decisions out through openStream, closeStream and readState. A device event asks for
 * a new reading, stateRead hands the finished snapshot over, and recording_ may then open another
 * stream. Audio takes a separate path: flow_ pulls chunks through streamPeek and streamDrop. A
 * lost context passes through dropServer before anything is made on the next one, and
 * contextChanged picks up again once that one is ready.
 */
#include "platform/pulse/record_session.h"

#include "platform/pulse/graph_pace.h"

namespace pulse {

// connection_ is declared first, so the timers can take its api here and are gone before this
// reference to it is released.
RecordSession::RecordSession(std::shared_ptr<Connection> connection, RecordSpec spec, SourceChoice choose,
                             Client& client)
    : connection_(std::move(connection)),
      spec_(spec),
      flow_(*this, client, spec.request),
      recording_(*this, std::move(choose)),
      warm_(spec.sampleSpec, spec.request.fragmentBytes),
      quirks_(*connection_, *this),
      retry_(connection_->api(), [this] { retryDue(); }),
      reread_(connection_->api(), [this] { recording_.stateChanged(); }),
      watch_(connection_->api(), [this] { flow_.watchDue(); }) {}

// Both callbacks carry this, so they are taken back before any member goes.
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
  // A state that could not be read counts as an empty one, and the start goes on.
  const Result<void, Failure> opened =
      recording_.begin(state.ok() ? std::move(state.value()) : ServerSnapshot{}, source);
  // An empty source skips the wait: the session then starts without a stream.
  if (!opened.ok() ||
      (!source.empty() && !(connection_->waitUntil([&] { return !recording_.opening(); }) && stream_ &&
                            stream_->state() == RecordStream::State::ready))) {
    // A stream that ended is let go of as it ends: its reason was kept.
    Failure failure;
    if (!opened.ok()) {
      failure = opened.error();
    } else if (stream_) {
      failure = Failure{stream_->errorCode(), stream_->errorText()};
    } else if (recording_.ended()) {
      failure = *recording_.ended();
    } else {
      failure.code = connection_->errorCode();
      failure.text = errorText(failure.code);
    }
    // A failure must not carry code 0, which libpulse uses for success.
    if (failure.code == 0) failure.code = PA_ERR_UNKNOWN;
    recording_.abandon();
    connection_->setStateListener(nullptr);
    return failure;
  }
  flow_.begin();
  watchServer();
  // The outputs to keep prompt are known from the server's state only.
  if (spec_.request.warmOutputs) recording_.stateChanged();
  return Result<void, Failure>::success();
}

Result<void, Failure> RecordSession::openStream(const std::string& source) {
  RecordSpec asked = spec_;
  const ServerSnapshot& now = recording_.state();
  // Reads the state recording_ holds, so start gives begin the snapshot before any stream is
  // opened.
  asked.request.fragmentBytes = fragmentToAsk(spec_.sampleSpec, spec_.request.fragmentBytes, now.onPipewire, now.rate);
  stream_ = openPulseStream(connection_->context(), asked, source, *this);
  if (!stream_) {
    const int code = connection_->errorCode();
    return Failure{code, errorText(code)};
  }
  flow_.streamOpened();
  return Result<void, Failure>::success();
}

void RecordSession::closeStream() {
  flow_.streamClosed();
  stream_.reset();
}

void RecordSession::streamStateChanged() {
  // openPulseStream can run this callback before stream_ is assigned, hence the null check.
  if (stream_ && stream_->state() == RecordStream::State::ready) recording_.streamReady();
  connection_->signal();
  if (!stream_ || stream_->state() != RecordStream::State::ended) return;
  recording_.streamEnded(Failure{stream_->errorCode(), stream_->errorText()});
}

void RecordSession::contextChanged() {
  const pa_context_state_t state = pa_context_get_state(connection_->context());
  if (state == PA_CONTEXT_READY) {
    // A subscription belongs to its context, so each new context needs its own.
    watchServer();
    recording_.serverBack();
    quirks_.connectionReady();
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    dropServer();
    recording_.retryLater();
  }
}

void RecordSession::dropServer() {
  recording_.serverGone();
  warm_.clear();
  subscription_.reset();
  // Its requests die with the context: none will answer.
  reading_.reset();
  quirks_.connectionLost();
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
  // An event packs a facility and a type: a new client is 0x05, a removed one 0x25. New is type 0,
  // so it can only be told by comparing under the mask.
  if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_CLIENT) {
    // A client's coming changes nothing this connection can read.
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) session->quirks_.clientCame(index);
    return;
  }
  // A device's change counts as much as its coming and going: after a
  // restart, pipewire-pulse moved its default from an output's monitor to
  // the input that had just come with no server event, only the input's own
  // changes. Readings coalesce, and a steady graph sends no events.
  session->recording_.stateChanged();
}

bool RecordSession::readState() {
  if (!connection_->ready()) return false;
  reading_ = std::make_unique<SnapshotReading>(connection_->context(), [this](bool complete) { stateRead(complete); });
  return reading_->pending();
}

void RecordSession::stateRead(bool complete) {
  if (!complete) {
    recording_.readFailed();
    return;
  }
  if (spec_.request.warmOutputs) warm_.follow(connection_->context(), reading_->snapshot);
  // The retry is armed as well as, not instead of, handing the state over: recording_ works with
  // it meanwhile.
  if (quirks_.unsettled(reading_->snapshot)) recording_.retryLater();
  recording_.stateRead(reading_->snapshot);
}

void RecordSession::connectionStale() {
  staleConnection_ = true;
  // Due at once, but from the timer, since the caller may be inside a callback of the connection
  // to be replaced.
  retry_.at(monotonicUs());
}

void RecordSession::retryDue() {
  if (!staleConnection_) {
    recording_.retryDue();
    return;
  }
  // Cleared first, so that if reconnecting fails, the next retry is an ordinary one. The
  // connection is remade directly here because reconnect() leaves a good connection alone, and a
  // stale one still counts as good.
  staleConnection_ = false;
  dropServer();
  if (!connection_->reconnect()) recording_.retryLater();
}

bool RecordSession::streaming() const {
  return connection_->ready() && stream_ && stream_->state() == RecordStream::State::ready && !stream_->suspended();
}

bool RecordSession::streamPeek(const std::uint8_t** data, std::size_t* bytes) {
  // Between closeStream and the next openStream there is no stream, which reads as no chunk
  // waiting.
  return stream_ && stream_->peek(data, bytes);
}

void RecordSession::streamDrop() {
  if (stream_) stream_->drop();
}

std::size_t RecordSession::streamReadableBytes() const { return stream_ ? stream_->readableBytes() : 0; }

}  // namespace pulse
