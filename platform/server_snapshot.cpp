/*
 * Linear lookups by exact name; the pointer returned points into the snapshot's own vector, and is
 * null when no name matches.
 */
#include "platform/server_snapshot.h"

namespace audio {

const SinkEntry* ServerSnapshot::sink(const std::string& name) const {
  for (const SinkEntry& entry : sinks) {
    if (entry.traits.name == name) return &entry;
  }
  return nullptr;
}

const SourceEntry* ServerSnapshot::source(const std::string& name) const {
  for (const SourceEntry& entry : sources) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace audio
