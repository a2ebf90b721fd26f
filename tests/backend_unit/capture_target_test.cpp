// What the PipeWire back end asks its streams for: the node behind a source
// name, and the channel positions the pulse protocol would give, so that
// both back ends mix the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pipewire/capture.h"

namespace {

TEST(PipeWireCaptureTarget, AMonitorIsRecordedOnItsOutputsNode) {
  audio::ServerSnapshot snapshot;
  audio::SinkEntry sink;
  sink.traits.name = "usb_out";
  sink.monitor = "usb_out.monitor";
  snapshot.sinks.push_back(sink);
  // A duplex node: pipewire-pulse names its monitor after the node itself.
  audio::SinkEntry duplex;
  duplex.traits.name = "usb_box";
  duplex.monitor = "usb_box";
  snapshot.sinks.push_back(duplex);
  struct Case {
    const char* source;
    const char* node;
    bool monitor;
  };
  const Case cases[] = {
      {"usb_out.monitor", "usb_out", true},
      {"virtual_mic", "virtual_mic", false},
      // An output's own name is no monitor: its node is recorded as an input
      // would be, which the session manager does not link.
      {"usb_out", "usb_out", false},
      {"gone_out.monitor", "gone_out.monitor", false},
      // Its capture side, as a client of pipewire-pulse records it.
      {"usb_box", "usb_box", false},
  };
  for (const Case& c : cases) {
    bool monitor = !c.monitor;
    EXPECT_EQ(pipewire::nodeToRecord(snapshot, c.source, &monitor), c.node) << c.source;
    EXPECT_EQ(monitor, c.monitor) << c.source;
  }
}

TEST(PipeWireCaptureTarget, ChannelPositionsAreThePulseProtocolsDefaults) {
  using Positions = std::vector<std::string>;
  EXPECT_EQ(pipewire::defaultPositions(0), Positions{});
  EXPECT_EQ(pipewire::defaultPositions(1), Positions{"mono"});
  EXPECT_EQ(pipewire::defaultPositions(2), (Positions{"front-left", "front-right"}));
  EXPECT_EQ(pipewire::defaultPositions(4), (Positions{"front-left", "front-center", "front-right", "rear-center"}));
  EXPECT_EQ(pipewire::defaultPositions(8),
            (Positions{"front-left", "front-left-of-center", "front-center", "front-right", "front-right-of-center",
                       "rear-center", "aux0", "aux1"}));
}

}  // namespace
