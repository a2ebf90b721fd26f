// PipeWire's registry as the server snapshot: which nodes are outputs and
// inputs, what they are called, and what their cards say.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/core_audio_types.h"
#include "platform/device_model.h"
#include "platform/pipewire/registry_snapshot.h"

namespace {

using pipewire::RegistryObject;
using ::testing::ElementsAre;
using ::testing::Field;

// Serves for devices as well as nodes, since both are an id with properties. The third member
// stays empty in all these tests.
RegistryObject node(std::uint32_t id, std::map<std::string, std::string> props) {
  return RegistryObject{id, std::move(props), {}};
}

TEST(RegistrySnapshot, AudioNodesBecomeOutputsAndInputsInRegistryOrder) {
  // The list is deliberately out of order: 40 stands first, yet virtual_mic is expected after
  // webcam_mic, which has id 35. None of these nodes has a serial, so their ids decide, and the
  // outputs come as 31, then 33.
  const std::vector<RegistryObject> nodes = {
      node(40, {{"media.class", "Audio/Source/Virtual"}, {"node.name", "virtual_mic"}, {"audio.position", "[MONO]"}}),
      node(31, {{"media.class", "Audio/Sink"}, {"node.name", "speakers"}, {"node.description", "Speakers"},
                {"device.id", "12"}}),
      node(35, {{"media.class", "Audio/Source"}, {"node.name", "webcam_mic"}, {"node.nick", "Webcam"},
                {"audio.channels", "2"}}),
      // Another client's stream, a video source and a node without a name are no devices.
      node(50, {{"media.class", "Stream/Input/Audio"}, {"node.name", "recorder"}}),
      node(51, {{"media.class", "Video/Source"}, {"node.name", "camera"}}),
      node(52, {{"media.class", "Audio/Sink"}}),
      node(33, {{"media.class", "Audio/Sink"}, {"node.name", "usb_out"}, {"node.description", "USB Headset"},
                {"device.bus", "usb"}, {"audio.position", "[ FL, FR ]"}}),
  };
  // Tied to the speakers by their "device.id" of "12". The USB output names no device, so it shows
  // what a node gives by itself.
  const std::vector<RegistryObject> devices = {
      node(12, {{"device.bus", "pci"}, {"device.api", "alsa"}, {"device.form-factor", "internal"}}),
  };
  const audio::ServerSnapshot snapshot = pipewire::snapshotOf(nodes, devices, "usb_out", "virtual_mic");

  EXPECT_TRUE(snapshot.onPipewire);
  EXPECT_EQ(snapshot.defaultSink, "usb_out");
  EXPECT_EQ(snapshot.defaultSource, "virtual_mic");
  // Ends the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(snapshot.sinks.size(), 2u);
  EXPECT_EQ(snapshot.sinks[0].traits.name, "speakers");
  EXPECT_EQ(snapshot.sinks[0].description, "Speakers");
  EXPECT_EQ(snapshot.sinks[0].card, 12u);
  // True for the output that belongs to the ALSA card, and false below for the one without a card,
  // although that one states a bus of its own.
  EXPECT_TRUE(snapshot.sinks[0].hardware);
  EXPECT_EQ(snapshot.sinks[1].traits.name, "usb_out");
  EXPECT_EQ(snapshot.sinks[1].traits.bus, "usb");
  // An output without a "device.id" gets this marker instead of a card number.
  EXPECT_EQ(snapshot.sinks[1].card, audio::noCard);
  EXPECT_FALSE(snapshot.sinks[1].hardware);
  // The description falls back to the name, never to the nick, as
  // pipewire-pulse's does; the channels to the count of positions.
  EXPECT_THAT(snapshot.sources,
              ElementsAre(AllOf(Field(&audio::SourceEntry::name, "webcam_mic"),
                                Field(&audio::SourceEntry::description, "webcam_mic"),
                                Field(&audio::SourceEntry::channels, 2u), Field(&audio::SourceEntry::isMonitor, false)),
                          AllOf(Field(&audio::SourceEntry::name, "virtual_mic"),
                                Field(&audio::SourceEntry::description, "virtual_mic"),
                                Field(&audio::SourceEntry::channels, 1u))));
  // Checked first because at() throws for a key that is not there.
  ASSERT_EQ(snapshot.cards.count(12), 1u);
  EXPECT_EQ(snapshot.cards.at(12).bus, "pci");
  EXPECT_EQ(snapshot.cards.at(12).formFactor, "internal");

  // The same model the pulse protocol's view gives: the card decides the
  // built-in output's transport, the node's own bus the USB one's.
  const audio::DeviceModel model = audio::buildDeviceModel(snapshot);
  // Two outputs and two inputs, with the outputs in front in the snapshot's order: devices[0] is
  // the speakers and devices[1] the USB headset.
  ASSERT_EQ(model.devices.size(), 4u);
  EXPECT_EQ(model.devices[0].transport, fourCharCode("bltn"));
  EXPECT_EQ(model.devices[1].transport, fourCharCode("usb "));
  // Device IDs follow the position in the model, so the default "usb_out", second in the list, is
  // the first ID plus one.
  EXPECT_EQ(model.defaultOutput, audio::firstDeviceID + 1);
}

TEST(RegistrySnapshot, OutputsAndInputsAreInTheOrderOfTheirSerialsAsPipewirePulseNumbersThem) {
  // Global id 41 was freed and handed out again to the newest node: its
  // serial says it came last.
  const std::vector<RegistryObject> nodes = {
      node(41, {{"media.class", "Audio/Source"}, {"node.name", "newest_mic"}, {"object.serial", "73"}}),
      node(42, {{"media.class", "Audio/Source"}, {"node.name", "older_mic"}, {"object.serial", "50"}}),
      node(59, {{"media.class", "Audio/Sink"}, {"node.name", "late_out"}, {"object.serial", "80"}}),
      node(60, {{"media.class", "Audio/Sink"}, {"node.name", "early_out"}, {"object.serial", "43"}}),
      // No serial (a server before them): its id stands for it.
      node(44, {{"media.class", "Audio/Source"}, {"node.name", "unnumbered_mic"}}),
  };
  const audio::ServerSnapshot snapshot = pipewire::snapshotOf(nodes, {}, "", "");
  // Both the order and the index come from the serial. By global id late_out (59) would precede
  // early_out (60), but their serials, 80 and 43, turn them round.
  EXPECT_THAT(snapshot.sinks, ElementsAre(AllOf(Field(&audio::SinkEntry::index, 43u)),
                                          AllOf(Field(&audio::SinkEntry::index, 80u))));
  EXPECT_EQ(snapshot.sinks[0].traits.name, "early_out");
  // The sort keys are 44, 50 and 73, the first being an id that stands in for a serial. Sorting by
  // id alone would give 41, 42, 44, exactly the reverse, so this order cannot pass by accident.
  EXPECT_THAT(snapshot.sources, ElementsAre(Field(&audio::SourceEntry::name, "unnumbered_mic"),
                                            Field(&audio::SourceEntry::name, "older_mic"),
                                            Field(&audio::SourceEntry::name, "newest_mic")));
  // The index is the serial, 73, and not the reused global id 41.
  EXPECT_EQ(snapshot.sources[2].index, 73u);
}

TEST(RegistrySnapshot, ADuplexNodeIsAnOutputAndAnInputThatRecordsAsItself) {
  const std::vector<RegistryObject> nodes = {
      node(70, {{"media.class", "Audio/Duplex"}, {"node.name", "usb_box"}, {"node.description", "USB Box"},
                {"object.serial", "90"}, {"audio.channels", "2"}, {"device.id", "12"}}),
  };
  const std::vector<RegistryObject> devices = {node(12, {{"device.bus", "usb"}, {"device.api", "alsa"}})};
  // One name serves as both defaults, since the same node is found among the outputs and among the
  // inputs.
  const audio::ServerSnapshot snapshot = pipewire::snapshotOf(nodes, devices, "usb_box", "usb_box");
  ASSERT_EQ(snapshot.sinks.size(), 1u);
  EXPECT_EQ(snapshot.sinks[0].traits.name, "usb_box");
  // The node's own name, with no ".monitor" added: whoever records what belongs to this output
  // opens the node itself.
  EXPECT_EQ(snapshot.sinks[0].monitor, "usb_box");
  EXPECT_EQ(snapshot.sinks[0].index, 90u);
  // The input shares the name and index 90 with the output, so neither tells the two apart; only
  // the list an entry stands in does. It is marked as a real input and not as a monitor.
  EXPECT_THAT(snapshot.sources,
              ElementsAre(AllOf(Field(&audio::SourceEntry::name, "usb_box"),
                                Field(&audio::SourceEntry::description, "USB Box"),
                                Field(&audio::SourceEntry::index, 90u), Field(&audio::SourceEntry::isMonitor, false))));
  const audio::DeviceModel model = audio::buildDeviceModel(snapshot);
  // One node becomes two devices, the output half first and the input half second.
  ASSERT_EQ(model.devices.size(), 2u);
  EXPECT_TRUE(model.devices[0].isOutput);
  // The node has no bus property here, so the transport comes from card 12, whose bus is "usb".
  EXPECT_EQ(model.devices[0].transport, fourCharCode("usb "));
  EXPECT_FALSE(model.devices[1].isOutput);
  // The name "usb_box" fits both halves, and the default output has to resolve to the first
  // device, which is the output.
  EXPECT_EQ(model.defaultOutput, audio::firstDeviceID);
}

}  // namespace
