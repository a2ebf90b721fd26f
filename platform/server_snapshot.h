// An audio server's outputs and inputs at one moment, as either back end reads
// them: what the device model lists and what a capture chooses its source
// from. Plain text and numbers, so that every choice over them can be checked
// without a server.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/output_traits.h"

namespace audio {

// The card of an output that has none (a virtual one).
constexpr std::uint32_t noCard = UINT32_MAX;

struct SinkEntry {
  std::uint32_t index = 0;
  std::uint32_t card = noCard;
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
  bool onPipewire = false;  // PipeWire, not PulseAudio itself
  std::uint32_t rate = 0;  // the server's default rate: on PipeWire, the graph's
  std::vector<SinkEntry> sinks;      // in index order
  std::vector<SourceEntry> sources;  // in index order, monitors included
  std::map<std::uint32_t, CardEntry> cards;

  const SinkEntry* sink(const std::string& name) const;
  const SourceEntry* source(const std::string& name) const;
};

}  // namespace audio
