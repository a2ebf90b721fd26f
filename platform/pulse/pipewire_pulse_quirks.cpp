#include "platform/pulse/pipewire_pulse_quirks.h"

#include <algorithm>
#include <iterator>

#include "platform/pulse/connection.h"

namespace pulse {

namespace {

// Readings, a retry apart, while the default names no device: about 10 s.
constexpr int maxUnsettledReads = 30;
// When the probes look after a reconnection, counted from it: a session
// manager sets the defaults within a second or two of a restart.
constexpr std::int64_t probeAtUs[] = {500 * PA_USEC_PER_MSEC, 1 * PA_USEC_PER_SEC, 2 * PA_USEC_PER_SEC,
                                      4 * PA_USEC_PER_SEC, 8 * PA_USEC_PER_SEC};
// After another client came: its binding waits for the session manager's
// answer a moment, and two probes in a row must agree.
constexpr std::int64_t afterClientAtUs[] = {250 * PA_USEC_PER_MSEC, 500 * PA_USEC_PER_MSEC, 1 * PA_USEC_PER_SEC};
constexpr std::size_t ourProbesKept = 8;

}  // namespace

Defaults defaultsOf(const pa_server_info& info) {
  return {info.default_sink_name != nullptr ? info.default_sink_name : "",
          info.default_source_name != nullptr ? info.default_source_name : ""};
}

DefaultsProbe::DefaultsProbe(pa_mainloop_api* api, const std::string& clientName,
                             std::function<void(std::optional<Defaults>)> done)
    : done_(std::move(done)), context_(pa_context_new(api, clientName.c_str())) {
  if (context_) {
    pa_context_set_state_callback(context_.get(), onState, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) return;
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
  }
  done_ = nullptr;
}

void DefaultsProbe::onState(pa_context* context, void* self) {
  auto* probe = static_cast<DefaultsProbe*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    if (const std::uint32_t index = pa_context_get_index(context); index != PA_INVALID_INDEX) {
      probe->clientIndex_ = index;
    }
    probe->request_.reset(pa_context_get_server_info(context, onServerInfo, probe));
    if (!probe->request_) probe->finish(std::nullopt);
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    probe->finish(std::nullopt);
  }
}

void DefaultsProbe::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
  auto* probe = static_cast<DefaultsProbe*>(self);
  probe->finish(info != nullptr ? std::optional<Defaults>(defaultsOf(*info)) : std::nullopt);
}

void DefaultsProbe::finish(std::optional<Defaults> defaults) {
  // Once: the connection's end after its answer is no news.
  if (!done_) return;
  pa_context_set_state_callback(context_.get(), nullptr, nullptr);
  const std::function<void(std::optional<Defaults>)> done = std::move(done_);
  done_ = nullptr;
  done(std::move(defaults));
}

PipewirePulseQuirks::PipewirePulseQuirks(Connection& connection, Session& session)
    : connection_(connection), session_(session), probeTime_(connection.api(), [this] { probe(); }) {}

void PipewirePulseQuirks::connectionReady() {
  if (!lostServer_) return;
  lostServer_ = false;
  startProbes(probeAtUs, std::size(probeAtUs));
}

void PipewirePulseQuirks::connectionLost() {
  ownDefaults_.reset();
  probe_.reset();
  probeTime_.cancel();
  probeArmed_ = false;
  coming_.anotherCame();
  lostServer_ = true;
}

void ComingClients::ourProbe(std::uint32_t index) {
  if (ours_.size() == ourProbesKept) ours_.erase(ours_.begin());
  ours_.push_back(index);
}

bool ComingClients::anotherCame() {
  const bool another = std::any_of(came_.begin(), came_.end(), [this](std::uint32_t index) {
    return std::find(ours_.begin(), ours_.end(), index) == ours_.end();
  });
  came_.clear();
  return another;
}

void PipewirePulseQuirks::clientCame(std::uint32_t index) {
  // PulseAudio keeps no view per client.
  if (!session_.state().onPipewire) return;
  coming_.came(index);
  considerClients();
}

void PipewirePulseQuirks::considerClients() {
  if (probe_ && probe_->pending()) return;
  // A series under way looks soon enough.
  if (coming_.anotherCame() && !probing()) startProbes(afterClientAtUs, std::size(afterClientAtUs));
}

bool UnsettledDefaults::readAgain(const audio::ServerSnapshot& state) {
  // pipewire-pulse names a default that is not there ("@DEFAULT_SINK@")
  // between a device's going and the session manager's choice of another,
  // and that choice has come with no event.
  const bool unsettled =
      state.onPipewire && (state.sink(state.defaultSink) == nullptr || state.source(state.defaultSource) == nullptr);
  if (!unsettled) {
    reads_ = 0;
    return false;
  }
  if (reads_ >= maxUnsettledReads) return false;
  ++reads_;
  return true;
}

bool ProbeVerdicts::disagrees(const std::optional<Defaults>& seen, const Defaults& known) {
  if (!seen) return false;
  if (*seen == known) {
    disagreed_.reset();
    return false;
  }
  // The state read last may only be behind.
  probed_ = *seen;
  return true;
}

ProbeVerdicts::Own ProbeVerdicts::ownAnswer(const std::optional<Defaults>& own) {
  if (own && *own != probed_) {
    // A new client may answer before it has the session manager's choice:
    // only two probes in a row that saw the same make this one stale.
    if (disagreed_ && *disagreed_ == probed_) return Own::stale;
    disagreed_ = probed_;
    return Own::probeLater;
  }
  disagreed_.reset();
  return Own::readAgain;
}

bool PipewirePulseQuirks::unsettled(const audio::ServerSnapshot& state) { return unsettled_.readAgain(state); }

void PipewirePulseQuirks::startProbes(const std::int64_t* atUs, std::size_t count) {
  probesFromUs_ = monotonicUs();
  probeAtUs_ = atUs;
  probeCount_ = count;
  probesDone_ = 0;
  verdicts_.restart();
  nextProbe();
}

void PipewirePulseQuirks::nextProbe() {
  if (probesDone_ >= probeCount_) return;
  probeTime_.at(probesFromUs_ + probeAtUs_[probesDone_++]);
  probeArmed_ = true;
}

void PipewirePulseQuirks::probe() {
  probeArmed_ = false;
  // PulseAudio keeps no view per client.
  if (!connection_.ready() || !session_.state().onPipewire) return;
  probe_ = std::make_unique<DefaultsProbe>(connection_.api(), connection_.clientName(),
                                           [this](std::optional<Defaults> seen) { probeAnswered(std::move(seen)); });
  if (!probe_->pending()) nextProbe();
}

void PipewirePulseQuirks::probeAnswered(std::optional<Defaults> seen) {
  if (const std::optional<std::uint32_t> index = probe_->clientIndex()) coming_.ourProbe(*index);
  const Defaults known{session_.state().defaultSink, session_.state().defaultSource};
  if (!verdicts_.disagrees(seen, known) || !connection_.ready()) {
    nextProbe();
  } else {
    ownDefaults_.reset(pa_context_get_server_info(connection_.context(), onOwnDefaults, this));
    if (!ownDefaults_) nextProbe();
  }
  // The clients that came while it was under way, now that its own index is known.
  considerClients();
}

void PipewirePulseQuirks::onOwnDefaults(pa_context*, const pa_server_info* info, void* self) {
  auto* quirks = static_cast<PipewirePulseQuirks*>(self);
  switch (quirks->verdicts_.ownAnswer(info != nullptr ? std::optional<Defaults>(defaultsOf(*info)) : std::nullopt)) {
    case ProbeVerdicts::Own::stale: quirks->session_.connectionStale(); return;
    case ProbeVerdicts::Own::probeLater: quirks->nextProbe(); return;
    case ProbeVerdicts::Own::readAgain:
      quirks->session_.readStateAgain();
      quirks->nextProbe();
      return;
  }
}

}  // namespace pulse
