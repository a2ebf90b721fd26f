// Which outputs a capture keeps prompt: PulseAudio's virtual ones only.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/pulse/warm_monitors.h"

namespace {

using pulse::ServerSnapshot;
using pulse::SinkEntry;

// Sets just the fields these cases vary; the others keep their defaults.
SinkEntry sink(const std::string& name, bool hardware, const std::string& monitor) {
  SinkEntry entry;
  entry.monitor = monitor;
  entry.hardware = hardware;
  entry.traits.name = name;
  return entry;
}

// One server's outputs and the monitors expected to be kept warm for them.
struct Case {
  const char* what;
  bool onPipewire;
  std::vector<SinkEntry> sinks;
  // In the order of the sinks: ElementsAreArray compares position by position, so routing's
  // monitor must come before headset's.
  std::vector<std::string> warmed;
};

// The same virtual sink is warmed on PulseAudio and left alone on PipeWire, so the server kind
// decides before the sinks do. A virtual sink with an empty monitor name must add no entry.
TEST(MonitorsToWarm, OnlyVirtualOutputsOfPulseAudio) {
  const SinkEntry card = sink("alsa_output.pci", true, "alsa_output.pci.monitor");
  const SinkEntry routing = sink("routing", false, "routing.monitor");
  const SinkEntry headset = sink("headset", false, "headset.monitor");
  const Case cases[] = {
      {"no outputs", false, {}, {}},
      {"a sound card rewinds by itself", false, {card}, {}},
      {"null sinks beside a card", false, {card, routing, headset}, {"routing.monitor", "headset.monitor"}},
      {"PipeWire schedules by its graph", true, {card, routing}, {}},
      {"an output without a monitor", false, {sink("odd", false, "")}, {}},
  };
  for (const Case& c : cases) {
    ServerSnapshot snapshot;
    snapshot.onPipewire = c.onPipewire;
    snapshot.sinks = c.sinks;
    EXPECT_THAT(pulse::monitorsToWarm(snapshot), ::testing::ElementsAreArray(c.warmed)) << c.what;
  }
}

}  // namespace
