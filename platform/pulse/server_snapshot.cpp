/*
 * Asks a pulse server for its info, sinks, sources and cards at once and gathers the answers into
 * one snapshot. Each callback converts what it is given into the snapshot's own strings and
 * entries, then reports through answered(), which counts down and runs done after the last.
 * readSnapshot() wraps this in a blocking wait, so it belongs on a thread other than the loop's. A
 * single failed request makes the whole reading fail.
 */
#include "platform/pulse/server_snapshot.h"

#include <algorithm>
#include <optional>

#include "platform/pulse/connection.h"

namespace pulse {

namespace {

std::string text(const char* value) { return value != nullptr ? value : ""; }

std::string property(const pa_proplist* properties, const char* key) {
  return properties != nullptr ? text(pa_proplist_gets(properties, key)) : std::string();
}

template <class Entry>
void sortByIndex(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
}

}  // namespace

SinkEntry sinkEntryOf(const pa_sink_info& info, const std::function<std::string(const char*)>& property) {
  SinkEntry sink;
  sink.index = info.index;
  sink.card = info.card;
  sink.description = text(info.description);
  sink.monitor = text(info.monitor_source_name);
  sink.hardware = (info.flags & PA_SINK_HARDWARE) != 0;
  sink.traits.name = text(info.name);
  sink.traits.driver = text(info.driver);
  sink.traits.bus = property(PA_PROP_DEVICE_BUS);
  sink.traits.api = property(PA_PROP_DEVICE_API);
  sink.traits.formFactor = property(PA_PROP_DEVICE_FORM_FACTOR);
  sink.traits.profile = property(PA_PROP_DEVICE_PROFILE_NAME);
  // A sink may have no active port; its port traits then keep their defaults.
  if (info.active_port != nullptr) {
    sink.traits.portName = text(info.active_port->name);
    // The cast carries the number over unchanged, so the audio enum must keep the same values as
    // PulseAudio's.
    sink.traits.portAvailable = static_cast<audio::PortAvailability>(info.active_port->available);
#if PA_CHECK_VERSION(14, 0, 0)
    sink.traits.portType = static_cast<audio::PortType>(info.active_port->type);
#endif
  }
  return sink;
}

SnapshotReading::SnapshotReading(pa_context* context, std::function<void(bool)> done) : done_(std::move(done)) {
  // Each request holds this as its user data, so the reading must stay at one address until they
  // finish or are cancelled.
  requests_[0].reset(pa_context_get_server_info(context, onServerInfo, this));
  requests_[1].reset(pa_context_get_sink_info_list(context, onSink, this));
  requests_[2].reset(pa_context_get_source_info_list(context, onSource, this));
  requests_[3].reset(pa_context_get_card_info_list(context, onCard, this));
  // Counting after sending works because the lock, or being on the loop's thread, keeps callbacks
  // from running meanwhile. With three of four sent, waiting_ is 3 and done still runs, with
  // false.
  for (const OperationHandle& request : requests_) {
    if (request) ++waiting_;
    else failed_ = true;
  }
}

void SnapshotReading::answered(bool ok) {
  if (!ok) failed_ = true;
  if (--waiting_ > 0) return;
  // Sinks and sources get an order independent of how the server listed them; cards are keyed by
  // index already.
  sortByIndex(snapshot.sinks);
  sortByIndex(snapshot.sources);
  // done may destroy this reading.
  const std::function<void(bool)> done = std::move(done_);
  done(!failed_);
}

void SnapshotReading::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
  auto* reading = static_cast<SnapshotReading*>(self);
  if (info != nullptr) {
    reading->snapshot.defaultSink = text(info->default_sink_name);
    reading->snapshot.defaultSource = text(info->default_source_name);
    // "PulseAudio (on PipeWire 1.4.2)"
    reading->snapshot.onPipewire = text(info->server_name).find("PipeWire") != std::string::npos;
    reading->snapshot.rate = info->sample_spec.rate;
  }
  reading->answered(info != nullptr);
}

void SnapshotReading::onSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* reading = static_cast<SnapshotReading*>(self);
  // A list calls back once per entry with eol 0, then once more: positive at its end, negative on
  // error. Two sinks thus give three calls but one answered().
  if (eol != 0 || info == nullptr) {
    reading->answered(eol > 0);
    return;
  }
  reading->snapshot.sinks.push_back(
      sinkEntryOf(*info, [&](const char* key) { return property(info->proplist, key); }));
}

void SnapshotReading::onSource(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* reading = static_cast<SnapshotReading*>(self);
  if (eol != 0 || info == nullptr) {
    reading->answered(eol > 0);
    return;
  }
  reading->snapshot.sources.push_back({info->index, text(info->name), text(info->description),
                                       info->sample_spec.channels, info->monitor_of_sink != PA_INVALID_INDEX});
}

void SnapshotReading::onCard(pa_context*, const pa_card_info* info, int eol, void* self) {
  auto* reading = static_cast<SnapshotReading*>(self);
  if (eol != 0 || info == nullptr) {
    reading->answered(eol > 0);
    return;
  }
  CardEntry card{property(info->proplist, PA_PROP_DEVICE_BUS), property(info->proplist, PA_PROP_DEVICE_API),
                 property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR), {}};
  // Prefers the newer profile field and falls back to the older one; with neither set, the profile
  // stays empty.
  if (info->active_profile2 != nullptr) {
    card.profile = text(info->active_profile2->name);
  } else if (info->active_profile != nullptr) {
    card.profile = text(info->active_profile->name);
  }
  reading->snapshot.cards[info->index] = std::move(card);
}

Result<ServerSnapshot, Failure> readSnapshot(const Connection& connection) {
  // Declared before reading, so it outlives the callback that writes to it.
  std::optional<bool> outcome;
  SnapshotReading reading(connection.context(), [&](bool complete) {
    outcome = complete;
    connection.signal();
  });
  // The order matters: with nothing pending, done never runs and no outcome would come to end the
  // wait.
  if (!connection.good() || !reading.pending() || !connection.waitUntil([&] { return outcome.has_value(); }) ||
      !*outcome) {
    return Failure{connection.errorCode(), errorText(connection.errorCode())};
  }
  return Result<ServerSnapshot, Failure>::success(std::move(reading.snapshot));
}

}  // namespace pulse
