// The defaults as PipeWire records them, and whether a pulse connection's
// names for them agree: a disagreement that lasts makes the connection again,
// so a wrong "differs" costs a gap in the audio, a wrong "agrees" a capture
// left on the old device.
#include <gtest/gtest.h>

#include "platform/pipewire/graph.h"
#include "platform/pulse/defaults_probe.h"

namespace {

TEST(DefaultNodeName, IsTheNameInTheMetadataValue) {
  const struct {
    const char* value;
    const char* name;
  } cases[] = {
      {R"({"name":"headset"})", "headset"},
      {R"({ "name": "alsa_output.usb-0d8c_C-Media-00.analog-stereo" })", "alsa_output.usb-0d8c_C-Media-00.analog-stereo"},
      {R"({"other":{"name":"inner"},"name":"outer"})", "outer"},
      {R"({"name":"with \"quotes\""})", "with \"quotes\""},
      {R"({})", ""},
      {R"({"nickname":"x"})", ""},
      {"", ""},
      {"headset", ""},
      {R"(["name","headset"])", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pipewire::defaultNodeName(c.value), c.name) << (c.value != nullptr ? c.value : "(null)");
  }
}

TEST(NamesTheNodes, AMonitorIsNamedAfterItsOutputAndAnUnnamedNodeAgrees) {
  using pulse::Defaults;
  const struct {
    Defaults seen, nodes;
    bool agree;
  } cases[] = {
      {{"speakers", "mic"}, {"speakers", "mic"}, true},
      {{"speakers", "speakers.monitor"}, {"speakers", "speakers"}, true},
      {{"speakers", "mic"}, {"", ""}, true},
      {{"@DEFAULT_SINK@", "mic"}, {"", "mic"}, true},
      // The view left behind: another output, another input, a placeholder
      // where PipeWire names a device.
      {{"speakers", "mic"}, {"headset", "mic"}, false},
      {{"speakers", "mic"}, {"speakers", "usb_mic"}, false},
      {{"@DEFAULT_SINK@", "mic"}, {"speakers", "mic"}, false},
      {{"speakers", "@DEFAULT_SOURCE@"}, {"speakers", "mic"}, false},
      {{"speakers", "headset.monitor"}, {"speakers", "speakers"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pulse::namesTheNodes(c.seen, c.nodes), c.agree)
        << c.seen.sink << "/" << c.seen.source << " against " << c.nodes.sink << "/" << c.nodes.source;
  }
}

}  // namespace
