// One reading of the pulse server's state into the snapshot both back ends
// share.
#pragma once

#include "platform/pulse/library.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/pulse/handles.h"
#include "platform/server_snapshot.h"

namespace pulse {

class Connection;

using audio::CardEntry;
using audio::ServerSnapshot;
using audio::SinkEntry;
using audio::SourceEntry;

// A sink as the server describes it; property reads one key of its proplist.
SinkEntry sinkEntryOf(const pa_sink_info& info, const std::function<std::string(const char* key)>& property);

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

// With the lock held: reads a snapshot and waits for it, or why the
// connection failed on the way.
Result<ServerSnapshot, Failure> readSnapshot(const Connection& connection);

}  // namespace pulse
