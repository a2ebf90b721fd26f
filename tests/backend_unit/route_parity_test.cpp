// --route from either back end on the same real devices: the PipeWire back
// end reads the device's params as pw-dump shows them, the pulse back end
// the sink as pipewire-pulse shows it to pactl (its active port's name, type
// and availability; the card's properties merged into the sink's). Both go
// through the one mapping and must give the same word.
#include <gtest/gtest.h>
#include <pulse/introspect.h>

#include <map>
#include <string>
#include <vector>

#include "pindrel/route.h"
#include "platform/device_model.h"
#include "platform/pipewire/registry_snapshot.h"
#include "platform/pulse/server_snapshot.h"

namespace {

using pipewire::DeviceParams;
using pipewire::RegistryObject;
using pipewire::RouteParam;
using Props = std::map<std::string, std::string>;

// SPA_DIRECTION_* and SPA_PARAM_AVAILABILITY_*, as pw-dump spells them.
constexpr std::uint32_t Input = 0, Output = 1;
// PulseAudio numbers its port availability the same way (unknown 0, no 1, yes 2), but the pulse
// rows below use the PA_ names, so each side stays tied to its own API.
constexpr std::uint32_t Unknown = 0, No = 1, Yes = 2;

// A port of the sink as pactl lists it.
struct PulsePort {
  // Must match the name of the route it stands for in the row's enumRoutes, because the test
  // compares the port names the two back ends arrive at.
  std::string name;
  std::uint32_t type;  // PA_DEVICE_PORT_TYPE_*
  int available;       // PA_PORT_AVAILABLE_*
};

// One device described twice, once for each back end. The two descriptions are written by hand and
// must agree: a port listed on one side with another name, type or availability fails the test
// even if both sides give the right word.
struct Row {
  // Printed with each failed check, since the rows share one test and a failure would not
  // otherwise say which device it is about.
  const char* what;
  // pw-dump: the device's info.props and params, the sink node's info.props.
  Props deviceProps;
  // The routes in .routes are the active ones and name their port by index. Type and availability
  // are filled in only in .enumRoutes, so an active route needs an entry there with the same
  // index.
  DeviceParams params;
  // Needs a numeric "device.id", since std::stoul throws on text that is no number, and a
  // "node.name", which both views use as the default sink's name.
  Props nodeProps;
  // pactl list sinks / cards: the sink's properties (its node's, then the
  // card's), its ports, its active port, and the card's active profile.
  Props sinkProps;
  // Only the sink's ports, so the card's input routes are left out. Empty where the card's profile
  // offers the sink no port.
  std::vector<PulsePort> ports;
  // Looked up by name among ports; a name that is not there leaves the sink without an active
  // port, just as a null does.
  const char* activePort;  // none: no active port
  const char* cardProfile;
  // The one word expected of both views. It is written out instead of comparing the views with
  // each other, so the two being wrong in the same way still fails.
  const char* word;
};

// The PipeWire side spells the key "device.form-factor" with a hyphen; the sink properties below
// spell it "device.form_factor". Each table has to keep its own spelling.
const Props hdaCard = {{"device.api", "alsa"},           {"device.bus", "pci"},
                       {"device.form-factor", "internal"}, {"media.class", "Audio/Device"},
                       {"device.name", "alsa_card.pci-0000_00_1f.3"}};
const Props hdaSinkProps = {{"device.api", "alsa"},          {"device.bus", "pci"},
                            {"device.form_factor", "internal"}, {"device.profile.name", "analog-stereo"},
                            {"device.class", "sound"}};

// The analog profile (index 1) of an HDA card: device 0 plays, device 1 records.
std::vector<RouteParam> hdaEnumRoutes(std::uint32_t headphonesAvailable) {
  // The index is an id, not a position: 1 is missing on purpose of no row. Order matters, though:
  // the speaker is the first output on device 0 for profile 1, which makes it the port expected
  // when no route is active. The line out stays at No whatever the argument, and its row still
  // expects it as the active port.
  return {
      {.index = 0, .direction = Input, .name = "analog-input-internal-mic", .available = Unknown,
       .portType = "mic", .devices = {1}, .profiles = {1}},
      {.index = 2, .direction = Output, .name = "analog-output-speaker", .available = Unknown,
       .portType = "speaker", .devices = {0}, .profiles = {1}},
      {.index = 3, .direction = Output, .name = "analog-output-headphones", .available = headphonesAvailable,
       .portType = "headphones", .devices = {0}, .profiles = {1}},
      {.index = 4, .direction = Output, .name = "analog-output-lineout", .available = No, .portType = "line",
       .devices = {0}, .profiles = {1}},
  };
}

// Leaves port type, availability, devices and profiles at their defaults. Whatever a test expects
// of those must therefore come from the enumRoutes entry with the same index.
RouteParam activeRoute(std::uint32_t index, std::uint32_t direction, std::uint32_t device, const char* name) {
  return {.index = index, .direction = direction, .device = device, .name = name};
}

// The device argument becomes "card.profile.device", which is matched against the devices of the
// routes: the HDMI row passes "3" and its route lists {3}. The profile argument goes into the
// node's name as well as its profile property.
Props hdaNode(const char* profile, const char* device) {
  return {{"media.class", "Audio/Sink"},
          {"node.name", std::string("alsa_output.pci-0000_00_1f.3.") + profile},
          {"node.description", "Built-in Audio"},
          {"device.id", "45"},
          {"card.profile.device", device},
          {"device.api", "alsa"},
          {"device.profile.name", profile},
          {"object.serial", "52"}};
}

// The output entries of hdaEnumRoutes in the same order, with the headphones available, so this
// list goes with hdaEnumRoutes(Yes).
const std::vector<PulsePort> hdaPorts = {{"analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER, PA_PORT_AVAILABLE_UNKNOWN},
                                         {"analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES,
                                          PA_PORT_AVAILABLE_YES},
                                         {"analog-output-lineout", PA_DEVICE_PORT_TYPE_LINE, PA_PORT_AVAILABLE_NO}};
// Goes with hdaEnumRoutes(No). Using it beside hdaEnumRoutes(Yes) would make the two descriptions
// of the headphones differ.
std::vector<PulsePort> hdaPortsUnplugged() {
  std::vector<PulsePort> ports = hdaPorts;
  // Position 1 is the headphones in hdaPorts; reordering that list would mark another port as
  // unplugged.
  ports[1].available = PA_PORT_AVAILABLE_NO;
  return ports;
}

// The form factor is a headset, as in the USB headset row, yet the expected words are "bluetooth"
// here and "usb" there: the rows check that the form factor does not decide the word for either.
const Props bluezCard = {{"device.api", "bluez5"},
                         {"device.bus", "bluetooth"},
                         {"device.form-factor", "headset"},
                         {"media.class", "Audio/Device"},
                         {"device.name", "bluez_card.00_1B_66_AA_BB_CC"}};
const Props bluezSinkProps = {
    {"device.api", "bluez5"}, {"device.bus", "bluetooth"}, {"device.form_factor", "headset"}, {"api.bluez5.profile", "a2dp-sink"}};

// The output lists both profiles, so the same port is expected in the A2DP row (profile 1) and the
// HFP row (profile 2). In the latter an input route is active too, on device 0, and must not be
// taken for the sink's.
std::vector<RouteParam> bluezEnumRoutes() {
  // bluez5's routes: one output for both playing profiles (a2dp-sink 1, headset-head-unit 2).
  return {{.index = 0, .direction = Input, .name = "headset-input", .available = Yes, .portType = "headset",
           .devices = {0}, .profiles = {2}},
          {.index = 1, .direction = Output, .name = "headset-output", .available = Yes, .portType = "headset",
           .devices = {1}, .profiles = {1, 2}}};
}

// The profile device is "1" for both profiles, which matches the output route's devices {1} and
// not the input's {0}.
Props bluezNode(const char* profile) {
  return {{"media.class", "Audio/Sink"},
          {"node.name", std::string("bluez_output.00_1B_66_AA_BB_CC.") + profile},
          {"node.description", "WH-1000XM4"},
          {"device.id", "60"},
          {"card.profile.device", "1"},
          {"device.api", "bluez5"},
          {"object.serial", "88"}};
}

// Built during static initialisation from the tables and helpers above. Within one source file
// that runs in order of definition, so hdaPorts, hdaCard and the others have to stay above this
// array. The last two rows are on profile 9 while the routes list only profile 1, so no port
// applies. Their words differ, "speaker" and "unknown", and only the first gives an internal form
// factor.
const Row rows[] = {
    {"a laptop's speaker",
     hdaCard,
     {.profile = 1,
      .profileName = "output:analog-stereo+input:analog-stereo",
      .enumRoutes = hdaEnumRoutes(No),
      .routes = {activeRoute(0, Input, 1, "analog-input-internal-mic"),
                 activeRoute(2, Output, 0, "analog-output-speaker")}},
     hdaNode("analog-stereo", "0"),
     hdaSinkProps,
     hdaPortsUnplugged(),
     "analog-output-speaker",
     "output:analog-stereo+input:analog-stereo",
     "speaker"},
    {"its headphone jack plugged in",
     hdaCard,
     {.profile = 1,
      .profileName = "output:analog-stereo+input:analog-stereo",
      .enumRoutes = hdaEnumRoutes(Yes),
      .routes = {activeRoute(0, Input, 1, "analog-input-internal-mic"),
                 activeRoute(3, Output, 0, "analog-output-headphones")}},
     hdaNode("analog-stereo", "0"),
     hdaSinkProps,
     hdaPorts,
     "analog-output-headphones",
     "output:analog-stereo+input:analog-stereo",
     "headphones"},
    {"its line out",
     hdaCard,
     {.profile = 1,
      .profileName = "output:analog-stereo+input:analog-stereo",
      .enumRoutes = hdaEnumRoutes(Yes),
      .routes = {activeRoute(4, Output, 0, "analog-output-lineout")}},
     hdaNode("analog-stereo", "0"),
     hdaSinkProps,
     hdaPorts,
     "analog-output-lineout",
     "output:analog-stereo+input:analog-stereo",
     "unknown"},
    {"routes, none active yet: the first port",
     hdaCard,
     {.profile = 1, .profileName = "output:analog-stereo+input:analog-stereo", .enumRoutes = hdaEnumRoutes(Yes),
      .routes = {}},
     hdaNode("analog-stereo", "0"),
     hdaSinkProps,
     hdaPorts,
     "analog-output-speaker",
     "output:analog-stereo+input:analog-stereo",
     "speaker"},
    {"HDMI",
     hdaCard,
     {.profile = 5,
      .profileName = "output:hdmi-stereo",
      .enumRoutes = {{.index = 5, .direction = Output, .name = "hdmi-output-0", .available = Yes,
                      .portType = "hdmi", .devices = {3}, .profiles = {5}}},
      .routes = {activeRoute(5, Output, 3, "hdmi-output-0")}},
     hdaNode("hdmi-stereo", "3"),
     {{"device.api", "alsa"}, {"device.bus", "pci"}, {"device.form_factor", "internal"},
      {"device.profile.name", "hdmi-stereo"}},
     {{"hdmi-output-0", PA_DEVICE_PORT_TYPE_HDMI, PA_PORT_AVAILABLE_YES}},
     "hdmi-output-0",
     "output:hdmi-stereo",
     "speaker"},
    {"DisplayPort",
     hdaCard,
     {.profile = 6,
      .profileName = "output:hdmi-stereo-extra1",
      .enumRoutes = {{.index = 6, .direction = Output, .name = "hdmi-output-1", .available = Yes,
                      .portType = "hdmi", .devices = {7}, .profiles = {6}}},
      .routes = {activeRoute(6, Output, 7, "hdmi-output-1")}},
     hdaNode("hdmi-stereo-extra1", "7"),
     {{"device.api", "alsa"}, {"device.bus", "pci"}, {"device.form_factor", "internal"},
      {"device.profile.name", "hdmi-stereo-extra1"}},
     {{"hdmi-output-1", PA_DEVICE_PORT_TYPE_HDMI, PA_PORT_AVAILABLE_YES}},
     "hdmi-output-1",
     "output:hdmi-stereo-extra1",
     "speaker"},
    {"a USB headset",
     {{"device.api", "alsa"}, {"device.bus", "usb"}, {"device.form-factor", "headset"},
      {"media.class", "Audio/Device"}},
     {.profile = 1,
      .profileName = "output:analog-stereo+input:mono-fallback",
      .enumRoutes = {{.index = 1, .direction = Output, .name = "analog-output-headphones", .available = Unknown,
                      .portType = "headphones", .devices = {0}, .profiles = {1}}},
      .routes = {activeRoute(1, Output, 0, "analog-output-headphones")}},
     {{"media.class", "Audio/Sink"}, {"node.name", "alsa_output.usb-Logitech_H390-00.analog-stereo"},
      {"device.id", "45"}, {"card.profile.device", "0"}, {"object.serial", "61"}},
     {{"device.api", "alsa"}, {"device.bus", "usb"}, {"device.form_factor", "headset"}},
     {{"analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES, PA_PORT_AVAILABLE_UNKNOWN}},
     "analog-output-headphones",
     "output:analog-stereo+input:mono-fallback",
     "usb"},
    {"Bluetooth A2DP",
     bluezCard,
     {.profile = 1, .profileName = "a2dp-sink", .enumRoutes = bluezEnumRoutes(),
      .routes = {activeRoute(1, Output, 1, "headset-output")}},
     bluezNode("a2dp-sink"),
     bluezSinkProps,
     {{"headset-output", PA_DEVICE_PORT_TYPE_HEADSET, PA_PORT_AVAILABLE_YES}},
     "headset-output",
     "a2dp-sink",
     "bluetooth"},
    {"Bluetooth HFP",
     bluezCard,
     {.profile = 2, .profileName = "headset-head-unit", .enumRoutes = bluezEnumRoutes(),
      .routes = {activeRoute(0, Input, 0, "headset-input"), activeRoute(1, Output, 1, "headset-output")}},
     bluezNode("headset-head-unit"),
     bluezSinkProps,
     {{"headset-output", PA_DEVICE_PORT_TYPE_HEADSET, PA_PORT_AVAILABLE_YES}},
     "headset-output",
     "headset-head-unit",
     "bluetooth"},
    {"a device with no routes (a card on its pro-audio profile)",
     hdaCard,
     {.profile = 9, .profileName = "pro-audio", .enumRoutes = hdaEnumRoutes(Yes), .routes = {}},
     hdaNode("pro-output-0", "0"),
     {{"device.api", "alsa"}, {"device.bus", "pci"}, {"device.form_factor", "internal"}},
     {},
     nullptr,
     "pro-audio",
     "speaker"},
    {"the active route is not one of the profile's ports: no active port",
     {{"device.api", "alsa"}, {"device.bus", "pci"}, {"media.class", "Audio/Device"}},
     {.profile = 9, .profileName = "pro-audio", .enumRoutes = hdaEnumRoutes(Yes),
      .routes = {activeRoute(3, Output, 0, "analog-output-headphones")}},
     hdaNode("pro-output-0", "0"),
     {{"device.api", "alsa"}, {"device.bus", "pci"}},
     {},
     nullptr,
     "pro-audio",
     "unknown"},
};

// A missing key gives an empty string, so callers cannot tell it from a key set to nothing.
// pulseView counts on this for the USB headset, whose node has no description.
std::string propOf(const Props& props, const char* key) {
  const auto found = props.find(key);
  return found != props.end() ? found->second : std::string();
}

// What pindrel --route says of the snapshot's default output.
std::string routeOf(const audio::ServerSnapshot& snapshot) {
  // Goes through the same device model for both back ends, so a difference in the word can only
  // come from the snapshots.
  const audio::DeviceModel model = audio::buildDeviceModel(snapshot);
  // No row expects this text, so a snapshot without a default output fails with a readable
  // message.
  if (model.defaultOutput == kAudioObjectUnknown) return "no default output";
  // Device ids count up from firstDeviceID, so the difference is the position in the list. The
  // at() throws on an id outside it instead of reading past the end.
  const audio::ModelDevice& output = model.devices.at(model.defaultOutput - audio::firstDeviceID);
  // The data source is optional; a device without one passes an empty string in its place.
  return pindrel::routeWord(pindrel::fourCC(output.transport),
                            output.dataSource ? pindrel::fourCC(*output.dataSource) : std::string());
}

audio::ServerSnapshot pipewireView(const Row& row) {
  // The node names its device by global id.
  const auto deviceId = static_cast<std::uint32_t>(std::stoul(propOf(row.nodeProps, "device.id")));
  // 77 is an arbitrary id for the node; it only has to differ from the device ids the rows use, 45
  // and 60.
  const std::vector<RegistryObject> nodes = {{77, row.nodeProps, {}}};
  // Registered under the id parsed from the node's own "device.id", which is what ties the node to
  // these params.
  const std::vector<RegistryObject> devices = {{deviceId, row.deviceProps, row.params}};
  return pipewire::snapshotOf(nodes, devices, propOf(row.nodeProps, "node.name"), "");
}

// Fills libpulse's structs by hand, so no server is needed, and hands them to the back end's own
// sinkEntryOf. The sink's traits are also written through the pointer, which must not be null.
audio::ServerSnapshot pulseView(const Row& row, audio::OutputTraits* traits) {
  std::vector<pa_sink_port_info> ports;
  // By reference on purpose: the struct keeps a pointer into the port's name, which would dangle
  // if the loop variable were a copy.
  for (const PulsePort& port : row.ports) {
    pa_sink_port_info info{};
    info.name = const_cast<char*>(port.name.c_str());
    info.description = info.name;
    info.available = port.available;
    info.type = port.type;
    ports.push_back(info);
  }
  // A second pass, because push_back may move the elements of ports. Pointers taken while it was
  // still growing could be left pointing at freed memory.
  std::vector<pa_sink_port_info*> portList;
  for (pa_sink_port_info& port : ports) portList.push_back(&port);
  const std::string name = propOf(row.nodeProps, "node.name");
  const std::string description = propOf(row.nodeProps, "node.description");
  const std::string monitor = name + ".monitor";
  // Zeroed first, so active_port stays null unless the loop below finds a match.
  pa_sink_info info{};
  info.name = name.c_str();
  info.index = 52;
  // Points into the local strings above, which have to live until sinkEntryOf has read the struct.
  info.description = description.empty() ? name.c_str() : description.c_str();
  info.monitor_source_name = monitor.c_str();
  info.driver = "PipeWire";
  // The same number as the key in snapshot.cards below; change both together.
  info.card = 7;
  info.flags = PA_SINK_HARDWARE;
  info.n_ports = static_cast<std::uint32_t>(portList.size());
  info.ports = portList.empty() ? nullptr : portList.data();
  for (pa_sink_port_info* port : portList) {
    // Wrapping one side in std::string compares the text; two bare char pointers would compare
    // addresses.
    if (row.activePort != nullptr && port->name == std::string(row.activePort)) info.active_port = port;
  }
  audio::ServerSnapshot snapshot;
  snapshot.onPipewire = true;
  snapshot.defaultSink = name;
  snapshot.sinks.push_back(pulse::sinkEntryOf(info, [&](const char* key) { return propOf(row.sinkProps, key); }));
  // pactl list cards: the device's properties, form factor spelt as the pulse protocol spells it.
  snapshot.cards[7] = audio::CardEntry{propOf(row.deviceProps, "device.bus"), propOf(row.deviceProps, "device.api"),
                                       propOf(row.deviceProps, "device.form-factor"), row.cardProfile};
  *traits = snapshot.sinks[0].traits;
  return snapshot;
}

// Each row is turned into two snapshots. The port traits are compared first, then each snapshot's
// word against the row's.
TEST(RouteParity, BothBackEndsGiveTheSameWordOnRealDevices) {
  for (const Row& row : rows) {
    audio::OutputTraits fromPulse;
    const audio::ServerSnapshot pulseSnapshot = pulseView(row, &fromPulse);
    const audio::ServerSnapshot pipewireSnapshot = pipewireView(row);
    // Guards the sinks[0] below. As an ASSERT it ends the whole test, so the rows after a failing
    // one are not checked; the EXPECTs let the loop go on.
    ASSERT_EQ(pipewireSnapshot.sinks.size(), 1u) << row.what;
    const audio::OutputTraits& fromPipewire = pipewireSnapshot.sinks[0].traits;
    // The active port as pipewire-pulse shows it, taken from the routes.
    EXPECT_EQ(fromPipewire.portName, fromPulse.portName) << row.what;
    // Checked apart from the word because different ports can share one: the laptop's speaker and
    // HDMI both give "speaker", so the word alone would hide a wrong port.
    EXPECT_EQ(fromPipewire.portType, fromPulse.portType) << row.what;
    EXPECT_EQ(fromPipewire.portAvailable, fromPulse.portAvailable) << row.what;
    EXPECT_EQ(routeOf(pipewireSnapshot), row.word) << row.what << " (PipeWire)";
    EXPECT_EQ(routeOf(pulseSnapshot), row.word) << row.what << " (pulse)";
  }
}

// Calls activePort directly, for combinations of route and profile device that the rows above do
// not have.
TEST(RouteParity, TheActivePortFollowsTheActiveRoute) {
  // Profile 1 is the one the entries of hdaEnumRoutes list, so here the profile rules out none of
  // them. The loop replaces only the routes.
  DeviceParams params{.profile = 1, .profileName = "", .enumRoutes = hdaEnumRoutes(Yes), .routes = {}};
  struct Case {
    std::vector<RouteParam> routes;
    const char* profileDevice;
    std::optional<std::string> port;
  };
  // In the first case, index 3 on device 0 leads to the entry with index 3, the headphones. In the
  // last, device "1" is listed only by the microphone, an input, so no port is expected.
  const Case cases[] = {
      {{activeRoute(3, Output, 0, "")}, "0", "analog-output-headphones"},
      {{activeRoute(2, Output, 0, "")}, "0", "analog-output-speaker"},
      // An input's route on the same device number is no output's.
      {{activeRoute(3, Input, 0, ""), activeRoute(4, Output, 0, "")}, "0", "analog-output-lineout"},
      // A route active on another device of the card: the node's first port.
      {{activeRoute(3, Output, 2, "")}, "0", "analog-output-speaker"},
      // A node with no profile device has no ports.
      {{activeRoute(3, Output, 0, "")}, "", std::nullopt},
      {{activeRoute(3, Output, 0, "")}, "1", std::nullopt},
  };
  for (const Case& c : cases) {
    params.routes = c.routes;
    const std::optional<pipewire::ActivePort> port = pipewire::activePort(params, c.profileDevice);
    // Reduced to an optional name, so finding no port can be compared with the case's std::nullopt
    // directly.
    EXPECT_EQ(port ? std::optional<std::string>(port->name) : std::nullopt, c.port)
        << (c.port ? *c.port : "none") << " on device " << c.profileDevice;
  }
  // Set again because the loop leaves the last case's routes in params.
  params.routes = {activeRoute(3, Output, 0, "")};
  const std::optional<pipewire::ActivePort> headphones = pipewire::activePort(params, "0");
  // Must stop the test here, since the next lines dereference the optional.
  ASSERT_TRUE(headphones);
  EXPECT_EQ(headphones->type, audio::PortType::headphones);
  // The active route carries no availability of its own, so this yes can only come from the Yes
  // given to hdaEnumRoutes above.
  EXPECT_EQ(headphones->available, audio::PortAvailability::yes);
}

}  // namespace
