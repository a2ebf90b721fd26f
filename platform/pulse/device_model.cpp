#include "platform/pulse/device_model.h"

#include <algorithm>
#include <map>
#include <string>

#include "platform/pulse/connection.h"
#include "platform/pulse/output_traits.h"

namespace pulse {

namespace {

struct SinkEntry {
  std::uint32_t index = 0;
  std::uint32_t card = PA_INVALID_INDEX;
  std::string description;
  OutputTraits traits;
};

struct SourceEntry {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::uint32_t channels = 0;
};

struct CardEntry {
  std::string bus, api, formFactor, profile;
};

struct Snapshot {
  const Connection* connection = nullptr;
  std::string defaultSink;
  std::vector<SinkEntry> sinks;
  std::vector<SourceEntry> sources;
  std::map<std::uint32_t, CardEntry> cards;
};

std::string text(const char* value) { return value != nullptr ? value : ""; }

std::string property(const pa_proplist* properties, const char* key) {
  return properties != nullptr ? text(pa_proplist_gets(properties, key)) : std::string();
}

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  if (info != nullptr) snapshot->defaultSink = text(info->default_sink_name);
  snapshot->connection->signal();
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  if (eol != 0 || info == nullptr) {
    snapshot->connection->signal();
    return;
  }
  SinkEntry sink;
  sink.index = info->index;
  sink.card = info->card;
  sink.description = text(info->description);
  sink.traits.name = text(info->name);
  sink.traits.driver = text(info->driver);
  sink.traits.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
  sink.traits.api = property(info->proplist, PA_PROP_DEVICE_API);
  sink.traits.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
  sink.traits.profile = property(info->proplist, PA_PROP_DEVICE_PROFILE_NAME);
  if (info->active_port != nullptr) {
    sink.traits.portName = text(info->active_port->name);
#if PA_CHECK_VERSION(14, 0, 0)
    sink.traits.portType = static_cast<PortType>(info->active_port->type);
#endif
  }
  snapshot->sinks.push_back(std::move(sink));
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  if (eol != 0 || info == nullptr) {
    snapshot->connection->signal();
    return;
  }
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  snapshot->sources.push_back({info->index, text(info->name), text(info->description), info->sample_spec.channels});
}

void onCard(pa_context*, const pa_card_info* info, int eol, void* data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  if (eol != 0 || info == nullptr) {
    snapshot->connection->signal();
    return;
  }
  CardEntry card{property(info->proplist, PA_PROP_DEVICE_BUS), property(info->proplist, PA_PROP_DEVICE_API),
                 property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR), {}};
  if (info->active_profile2 != nullptr) {
    card.profile = text(info->active_profile2->name);
  } else if (info->active_profile != nullptr) {
    card.profile = text(info->active_profile->name);
  }
  snapshot->cards[info->index] = std::move(card);
}

// With the lock held; false when the connection failed on the way.
bool query(const Connection& connection, Snapshot& snapshot) {
  pa_context* context = connection.context();
  return connection.complete(pa_context_get_server_info(context, onServerInfo, &snapshot)) &&
         connection.complete(pa_context_get_sink_info_list(context, onSink, &snapshot)) &&
         connection.complete(pa_context_get_source_info_list(context, onSource, &snapshot)) &&
         connection.complete(pa_context_get_card_info_list(context, onCard, &snapshot));
}

DeviceModel buildModel(Snapshot& snapshot) {
  std::sort(snapshot.sinks.begin(), snapshot.sinks.end(),
            [](const SinkEntry& a, const SinkEntry& b) { return a.index < b.index; });
  std::sort(snapshot.sources.begin(), snapshot.sources.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.index < b.index; });
  DeviceModel model;
  model.reachable = true;
  for (SinkEntry& sink : snapshot.sinks) {
    if (auto card = snapshot.cards.find(sink.card); card != snapshot.cards.end()) {
      sink.traits.cardBus = card->second.bus;
      sink.traits.cardApi = card->second.api;
      sink.traits.cardFormFactor = card->second.formFactor;
      sink.traits.cardProfile = card->second.profile;
    }
    if (sink.traits.name == snapshot.defaultSink) {
      model.defaultOutput = firstDeviceID + static_cast<AudioObjectID>(model.devices.size());
    }
    ModelDevice device;
    device.isOutput = true;
    device.name = sink.traits.name;
    device.description = sink.description;
    device.transport = transportType(sink.traits);
    device.dataSource = dataSource(sink.traits);
    model.devices.push_back(std::move(device));
  }
  for (SourceEntry& source : snapshot.sources) {
    ModelDevice device;
    device.name = std::move(source.name);
    device.description = std::move(source.description);
    device.inputChannels = source.channels;
    model.devices.push_back(std::move(device));
  }
  return model;
}

}  // namespace

DeviceModel readDeviceModel() {
  int errorCode = 0;
  std::string error;
  const std::shared_ptr<Connection> connection = Connection::open("pindrel", &errorCode, &error);
  if (!connection) return {};
  Snapshot snapshot;
  snapshot.connection = connection.get();
  {
    Connection::Lock lock(*connection);
    if (!query(*connection, snapshot)) return {};
  }
  return buildModel(snapshot);
}

const DeviceModel& deviceModel() {
  static const DeviceModel model = readDeviceModel();
  return model;
}

}  // namespace pulse
