// The server's outputs and inputs at one moment: what the device model lists
// and what a capture chooses its source from.
#pragma once

#include "platform/pulse/library.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/pulse/handles.h"
#include "platform/pulse/output_traits.h"

namespace pulse {

class Connection;

struct SinkEntry {
  std::uint32_t index = 0;
  std::uint32_t card = PA_INVALID_INDEX;
  std::string description;
  std::string monitor;  // the name of its monitor source
  bool hardware = false;  // a sound card's, not a virtual output
  OutputTraits traits;  // traits.name is the sink's name
};

struct SourceEntry {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::uint32_t channels = 0;
  bool isMonitor = false;
};

struct CardEntry {
  std::string bus, api, formFactor, profile;
};

struct ServerSnapshot {
  std::string defaultSink;
  std::string defaultSource;
  bool onPipewire = false;  // pipewire-pulse, not PulseAudio itself
  std::uint32_t rate = 0;  // the server's default rate: on PipeWire, the graph's
  std::vector<SinkEntry> sinks;      // in index order
  std::vector<SourceEntry> sources;  // in index order, monitors included
  std::map<std::uint32_t, CardEntry> cards;

  const SinkEntry* sink(const std::string& name) const;
  const SourceEntry* source(const std::string& name) const;
};

// One reading of the snapshot: four requests whose answers fill it. done runs
// on the loop's thread once all have answered, with false when one failed.
// Destroying the reading cancels what is still running.
class SnapshotReading {
 public:
  // With the lock held or on the loop's thread.
  SnapshotReading(pa_context* context, std::function<void(bool complete)> done);
  SnapshotReading(const SnapshotReading&) = delete;
  SnapshotReading& operator=(const SnapshotReading&) = delete;

  ServerSnapshot snapshot;
  // False when no request could be sent: done will never run.
  bool pending() const { return waiting_ > 0; }

 private:
  static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
  static void onSink(pa_context*, const pa_sink_info* info, int eol, void* self);
  static void onSource(pa_context*, const pa_source_info* info, int eol, void* self);
  static void onCard(pa_context*, const pa_card_info* info, int eol, void* self);
  void answered(bool ok);

  std::function<void(bool)> done_;
  OperationHandle requests_[4];
  int waiting_ = 0;
  bool failed_ = false;
};

// With the lock held: reads a snapshot and waits for it; false when the
// connection failed on the way.
bool readSnapshot(const Connection& connection, ServerSnapshot* snapshot);

}  // namespace pulse
