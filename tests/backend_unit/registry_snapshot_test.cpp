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

RegistryObject node(std::uint32_t id, std::map<std::string, std::string> props) { return RegistryObject{id, std::move(props)}; }

TEST(RegistrySnapshot, AudioNodesBecomeOutputsAndInputsInRegistryOrder) {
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
  const std::vector<RegistryObject> devices = {
      node(12, {{"device.bus", "pci"}, {"device.api", "alsa"}, {"device.form-factor", "internal"}}),
  };
  const audio::ServerSnapshot snapshot = pipewire::snapshotOf(nodes, devices, "usb_out", "virtual_mic");

  EXPECT_TRUE(snapshot.onPipewire);
  EXPECT_EQ(snapshot.defaultSink, "usb_out");
  EXPECT_EQ(snapshot.defaultSource, "virtual_mic");
  ASSERT_EQ(snapshot.sinks.size(), 2u);
  EXPECT_EQ(snapshot.sinks[0].traits.name, "speakers");
  EXPECT_EQ(snapshot.sinks[0].description, "Speakers");
  EXPECT_EQ(snapshot.sinks[0].card, 12u);
  EXPECT_TRUE(snapshot.sinks[0].hardware);
  EXPECT_EQ(snapshot.sinks[1].traits.name, "usb_out");
  EXPECT_EQ(snapshot.sinks[1].traits.bus, "usb");
  EXPECT_EQ(snapshot.sinks[1].card, audio::noCard);
  EXPECT_FALSE(snapshot.sinks[1].hardware);
  // The description falls back to the nick, then to the name; the channels
  // to the count of positions.
  EXPECT_THAT(snapshot.sources,
              ElementsAre(AllOf(Field(&audio::SourceEntry::name, "webcam_mic"),
                                Field(&audio::SourceEntry::description, "Webcam"),
                                Field(&audio::SourceEntry::channels, 2u), Field(&audio::SourceEntry::isMonitor, false)),
                          AllOf(Field(&audio::SourceEntry::name, "virtual_mic"),
                                Field(&audio::SourceEntry::description, "virtual_mic"),
                                Field(&audio::SourceEntry::channels, 1u))));
  ASSERT_EQ(snapshot.cards.count(12), 1u);
  EXPECT_EQ(snapshot.cards.at(12).bus, "pci");
  EXPECT_EQ(snapshot.cards.at(12).formFactor, "internal");

  // The same model the pulse protocol's view gives: the card decides the
  // built-in output's transport, the node's own bus the USB one's.
  const audio::DeviceModel model = audio::buildDeviceModel(snapshot);
  ASSERT_EQ(model.devices.size(), 4u);
  EXPECT_EQ(model.devices[0].transport, fourCharCode("bltn"));
  EXPECT_EQ(model.devices[1].transport, fourCharCode("usb "));
  EXPECT_EQ(model.defaultOutput, audio::firstDeviceID + 1);
}

}  // namespace
