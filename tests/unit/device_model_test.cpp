#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "death_test_output.h"
#include "platform/cf_object.h"
#include "platform/device_model.h"
#include "platform/output_traits.h"

namespace {

using audio::OutputTraits;
using audio::PortType;

// A classification that gives no code reads "none".
std::string codeOrNone(std::optional<std::uint32_t> value) { return value ? fixture::fourCharText(*value) : "none"; }

OutputTraits nullSink(const char* name) { return OutputTraits{.name = name, .driver = "module-null-sink.c"}; }

TEST(DeviceModelClassification, TransportAndDataSourceOfAnOutput) {
  struct Case {
    const char* what;
    OutputTraits traits;
    const char* transport;
    const char* source;
  };
  const Case cases[] = {
      {"Bluetooth headphones also report a headphones port",
       {.name = "bluez_output.00_11.a2dp-sink", .bus = "bluetooth", .api = "bluez5", .formFactor = "headphone",
        .portName = "headphone-output", .portType = PortType::headphones},
       "blue", "none"},
      {"Bluetooth headset profile, bus only on the card, untyped port",
       {.name = "bluez_sink.00_11.headset_head_unit", .cardBus = "bluetooth", .profile = "headset_head_unit",
        .portName = "headset-output"},
       "blue", "none"},
      {"Bluetooth known by its api alone", {.name = "bt", .api = "bluez5"}, "blue", "none"},
      {"USB headset", {.name = "alsa_output.usb-Logitech", .bus = "usb", .formFactor = "headset"}, "usb ", "none"},
      {"USB bus on the card only", {.name = "alsa_output.usb-dac", .cardBus = "usb", .portName = "analog-output"},
       "usb ", "none"},
      {"AirPlay by api", {.name = "airplay", .api = "raop"}, "airp", "none"},
      {"AirPlay by module", {.name = "raop_output.Living-Room.local", .driver = "module-raop-sink.c"}, "airp",
       "none"},
      {"built-in headphone jack",
       {.bus = "pci", .formFactor = "internal", .portName = "analog-output-headphones",
        .portType = PortType::headphones},
       "bltn", "hdpn"},
      {"built-in headset jack", {.bus = "pci", .portName = "analog-output-headset", .portType = PortType::headset},
       "bltn", "hdpn"},
      {"built-in speaker", {.bus = "pci", .formFactor = "internal", .portName = "analog-output-speaker",
                            .portType = PortType::speaker},
       "bltn", "ispk"},
      {"a typed line-out is neither, whatever the form factor",
       {.bus = "pci", .formFactor = "internal", .portName = "analog-output-lineout", .portType = PortType::line},
       "bltn", "none"},
      {"no port types: the port name says headphones",
       {.bus = "pci", .formFactor = "internal", .portName = "analog-output-headphones"}, "bltn", "hdpn"},
      {"no port types: the port name says speaker", {.bus = "pci", .portName = "analog-output-speaker"}, "bltn",
       "ispk"},
      {"no port: form factor headphone", {.bus = "pci", .formFactor = "headphone"}, "bltn", "hdpn"},
      {"no port: form factor internal", {.bus = "pci", .formFactor = "internal"}, "bltn", "ispk"},
      {"no port: form factor of the card", {.cardBus = "pci", .cardFormFactor = "speaker"}, "bltn", "ispk"},
      {"built-in with nothing to tell", {.bus = "pci"}, "bltn", "none"},
      {"bus from the card when the sink lacks it", {.cardBus = "pci", .portType = PortType::headphones}, "bltn",
       "hdpn"},
      {"the sink's bus before the card's", {.bus = "usb", .cardBus = "pci"}, "usb ", "none"},
      {"SoC audio", {.bus = "platform", .portType = PortType::speaker}, "bltn", "ispk"},
      {"bus in capitals", {.bus = "PCI", .formFactor = "Internal"}, "bltn", "ispk"},
      {"HDMI port", {.bus = "pci", .portName = "hdmi-output-0", .portType = PortType::hdmi}, "hdmi", "none"},
      {"HDMI port without port types", {.bus = "pci", .portName = "hdmi-output-1"}, "hdmi", "none"},
      {"HDMI profile of the sink", {.bus = "pci", .profile = "hdmi-stereo-extra1"}, "hdmi", "none"},
      {"HDMI profile of the card", {.cardBus = "pci", .cardProfile = "output:hdmi-surround"}, "hdmi", "none"},
      {"DisplayPort", {.bus = "pci", .profile = "displayport-stereo"}, "dprt", "none"},
      {"null sink", nullSink("sandbox_out"), "virt", "none"},
      {"a virtual sink claiming headphones has no data source",
       {.name = "fake_hp", .formFactor = "headphone", .portName = "headphones"}, "virt", "none"},
      {"firewire is no built-in", {.bus = "firewire", .formFactor = "speaker"}, "virt", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codeOrNone(audio::transportType(c.traits)), c.transport) << c.what;
    EXPECT_EQ(codeOrNone(audio::dataSource(c.traits)), c.source) << c.what;
  }
}

audio::ModelDevice output(const char* name, const char* description, const char (&transport)[5],
                          std::optional<std::uint32_t> source) {
  audio::ModelDevice device;
  device.isOutput = true;
  device.name = name;
  device.description = description;
  device.transport = fourCharCode(transport);
  device.dataSource = source;
  return device;
}

audio::ModelDevice input(const char* name, const char* description, std::uint32_t channels) {
  audio::ModelDevice device;
  device.name = name;
  device.description = description;
  device.inputChannels = channels;
  return device;
}

// Ids 2 and 3 are outputs, 4 and 5 inputs; 3 is the default output.
audio::DeviceModel sampleModel() {
  audio::DeviceModel model;
  model.reachable = true;
  model.devices = {output("alsa_output.pci", "Built-in Audio", "bltn", fourCharCode("hdpn")),
                   output("sandbox_out", "Sandbox Output", "virt", std::nullopt),
                   input("virtual_mic", "Virtual Microphone", 2), input("mic_ü", "Micro Überall 1", 1)};
  model.defaultOutput = 3;
  return model;
}

AudioObjectPropertyAddress address(const char (&selector)[5], const char (&scope)[5], std::uint32_t element = 0) {
  return {fourCharCode(selector), fourCharCode(scope), element};
}

TEST(DeviceModelProperties, DeviceListGivesAsManyIdsAsThePlaceHolds) {
  const audio::DeviceModel model = sampleModel();
  const auto devices = address("dev#", "glob");
  std::uint32_t size = 0;
  ASSERT_EQ(audio::modelPropertyDataSize(model, 1, devices, &size), noErr);
  EXPECT_EQ(size, 16u);
  const std::pair<std::uint32_t, std::vector<AudioObjectID>> cases[] = {
      {16, {2, 3, 4, 5}}, {40, {2, 3, 4, 5}}, {8, {2, 3}}, {7, {2}}, {3, {}}};
  for (const auto& [offered, expected] : cases) {
    std::vector<AudioObjectID> place(10, 99);
    std::uint32_t io = offered;
    EXPECT_EQ(audio::modelPropertyData(model, 1, devices, &io, place.data()), noErr);
    EXPECT_EQ(io, expected.size() * 4);
    std::vector<AudioObjectID> written = expected;
    written.resize(10, 99);
    EXPECT_EQ(place, written) << offered;
  }
}

TEST(DeviceModelProperties, AnswersEachPropertyOfTheContract) {
  const audio::DeviceModel model = sampleModel();
  std::uint32_t value = 0;
  std::uint32_t size = 4;
  EXPECT_EQ(audio::modelPropertyData(model, 1, address("dOut", "glob"), &size, &value), noErr);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(audio::modelPropertyData(model, 2, address("tran", "glob"), &size, &value), noErr);
  EXPECT_EQ(fixture::fourCharText(value), "bltn");
  EXPECT_EQ(audio::modelPropertyData(model, 2, address("ssrc", "outp"), &size, &value), noErr);
  EXPECT_EQ(fixture::fourCharText(value), "hdpn");
  EXPECT_EQ(audio::modelPropertyData(model, 3, address("tran", "glob"), &size, &value), noErr);
  EXPECT_EQ(fixture::fourCharText(value), "virt");

  // The stream configuration: one buffer with the input's channels, none for an output.
  struct Layout {
    AudioObjectID id;
    std::uint32_t buffers;
    std::uint32_t channels;
  };
  for (const Layout& l : {Layout{4, 1, 2}, Layout{5, 1, 1}, Layout{2, 0, 0}, Layout{3, 0, 0}}) {
    ASSERT_EQ(audio::modelPropertyDataSize(model, l.id, address("slay", "inpt"), &size), noErr);
    EXPECT_EQ(size, audioBufferListSize(l.buffers));
    std::vector<std::uint8_t> block(size, 0xAB);
    ASSERT_EQ(audio::modelPropertyData(model, l.id, address("slay", "inpt"), &size, block.data()), noErr);
    const auto* list = reinterpret_cast<const AudioBufferList*>(block.data());
    ASSERT_EQ(list->mNumberBuffers, l.buffers);
    if (l.buffers > 0) {
      EXPECT_EQ(list->mBuffers[0].mNumberChannels, l.channels);
      EXPECT_EQ(list->mBuffers[0].mDataByteSize, 0u);
      EXPECT_EQ(list->mBuffers[0].mData, nullptr);
    }
  }

  // Names and UIDs: a new string for every read, which the reader releases.
  const std::tuple<AudioObjectID, AudioObjectPropertyAddress, const char*> strings[] = {
      {5, address("lnam", "glob"), "Micro Überall 1"},
      {5, address("uid ", "glob"), "mic_ü"},
      {2, address("lnam", "glob"), "Built-in Audio"},
      {3, address("uid ", "glob"), "sandbox_out"}};
  for (const auto& [id, where, text] : strings) {
    ASSERT_EQ(audio::modelPropertyDataSize(model, id, where, &size), noErr);
    EXPECT_EQ(size, sizeof(CFStringRef));
    CFStringRef string = CFStringEmpty();
    ASSERT_EQ(audio::modelPropertyData(model, id, where, &size, &string), noErr);
    ASSERT_NE(string, CFStringEmpty());
    EXPECT_EQ(CFStringGetUTF8(string), text);
    EXPECT_EQ(string->retainCount.load(), 1);
    CFRelease(string);
  }
}

TEST(DeviceModelProperties, AFailedReadLeavesThePlaceAlone) {
  const audio::DeviceModel model = sampleModel();
  struct Case {
    const char* what;
    AudioObjectID id;
    AudioObjectPropertyAddress where;
    std::uint32_t offered;
    OSStatus status;
  };
  const Case cases[] = {
      {"no such device", 6, address("lnam", "glob"), 8, kAudioHardwareBadObjectError},
      {"object 0", 0, address("dev#", "glob"), 8, kAudioHardwareBadObjectError},
      {"an input has no transport", 4, address("tran", "glob"), 4, kAudioHardwareUnknownPropertyError},
      {"a virtual output has no data source", 3, address("ssrc", "outp"), 4, kAudioHardwareUnknownPropertyError},
      {"data source in the wrong scope", 2, address("ssrc", "glob"), 4, kAudioHardwareUnknownPropertyError},
      {"stream configuration of the output side", 4, address("slay", "outp"), 64,
       kAudioHardwareUnknownPropertyError},
      {"another element", 4, address("lnam", "glob", 1), 8, kAudioHardwareUnknownPropertyError},
      {"unknown selector", 1, address("abcd", "glob"), 8, kAudioHardwareUnknownPropertyError},
      {"place too small for a list", 4, address("slay", "inpt"), 8, kAudioHardwareBadPropertySizeError},
      {"place too small for a string", 4, address("uid ", "glob"), 4, kAudioHardwareBadPropertySizeError},
      {"place too small for a code", 2, address("tran", "glob"), 3, kAudioHardwareBadPropertySizeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> place(64, 0xAB);
    std::uint32_t io = c.offered;
    EXPECT_EQ(audio::modelPropertyData(model, c.id, c.where, &io, place.data()), c.status);
    EXPECT_EQ(io, c.offered);
    EXPECT_EQ(place, std::vector<std::uint8_t>(64, 0xAB));
    if (c.status != kAudioHardwareBadPropertySizeError) {
      std::uint32_t size = 77;
      EXPECT_EQ(audio::modelPropertyDataSize(model, c.id, c.where, &size), c.status);
      EXPECT_EQ(size, 77u);
    }
  }
}

TEST(DeviceModelProperties, WithoutServerThereAreNoDevicesAndNoDefaultOutput) {
  const audio::DeviceModel unreachable;
  std::uint32_t size = 77;
  EXPECT_EQ(audio::modelPropertyDataSize(unreachable, 1, address("dev#", "glob"), &size), noErr);
  EXPECT_EQ(size, 0u);
  AudioObjectID device = 77;
  size = 4;
  EXPECT_NE(audio::modelPropertyData(unreachable, 1, address("dOut", "glob"), &size, &device), noErr);
  EXPECT_EQ(device, 77u);

  audio::DeviceModel noDefault = sampleModel();
  noDefault.defaultOutput = kAudioObjectUnknown;
  EXPECT_EQ(audio::modelPropertyData(noDefault, 1, address("dOut", "glob"), &size, &device), noErr);
  EXPECT_EQ(device, kAudioObjectUnknown);
}

}  // namespace

namespace {

// What the server says becomes the device list: outputs, then inputs that
// are not monitors, each description one field of one line.
TEST(DeviceModelFromServer, ListsInputsButNotMonitorsEachOnOneLine) {
  audio::ServerSnapshot snapshot;
  snapshot.defaultSink = "speakers";
  audio::SinkEntry speakers;
  speakers.index = 1;
  speakers.description = "Speakers";
  speakers.monitor = "speakers.monitor";
  speakers.traits.name = "speakers";
  snapshot.sinks = {speakers};
  snapshot.sources = {
      {1, "speakers.monitor", "Monitor of Speakers", 2, true},
      {2, "usb_mic", "USB\tMicrophone\nrev 2\r", 1, false},
      {3, "bell", "Bell\x07\x7f", 2, false},
  };
  const audio::DeviceModel model = audio::buildDeviceModel(snapshot);
  ASSERT_EQ(model.devices.size(), 3u);
  EXPECT_EQ(model.defaultOutput, audio::firstDeviceID);
  EXPECT_TRUE(model.devices[0].isOutput);
  EXPECT_EQ(model.devices[1].name, "usb_mic");
  EXPECT_EQ(model.devices[1].description, "USB Microphone rev 2 ");
  EXPECT_EQ(model.devices[2].description, "Bell  ");
  EXPECT_EQ(model.devices[2].inputChannels, 2u);
}

}  // namespace
