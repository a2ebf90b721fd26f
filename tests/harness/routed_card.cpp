// A sound card with routes, as a laptop's built-in card looks to PipeWire:
// one device (exported by this client) whose speaker and headphone jack are
// two output routes of one profile device, and a sink node on it. The null
// sinks of a private server have no routes; this one does.
//
//   routed_card NAME        writes "ready" on stderr once the sink exists;
//                           each line "headphones" or "speaker" on stdin
//                           plugs or unplugs the jack (the active route
//                           follows), then "switched" on stderr. EOF ends it.
#include <pipewire/pipewire.h>
#include <spa/monitor/device.h>
#include <spa/monitor/utils.h>
#include <spa/param/param.h>
#include <spa/param/param.h>
// 0.3.19 (Debian 11) keeps a profile's and a route's keys in param.h.
#if __has_include(<spa/param/route.h>)
#include <spa/param/profile.h>
#include <spa/param/route.h>
#endif
#include <spa/pod/builder.h>
#include <spa/pod/parser.h>
#include <spa/utils/hook.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The card's one profile: setParam refuses every other index.
constexpr std::uint32_t profileIndex = 1;
// Must equal the sink's "card.profile.device" in createSink, since that number ties the active
// route to the sink node.
constexpr std::int32_t playbackDevice = 0;

struct Route {
  std::uint32_t index;
  const char* name;
  const char* description;
  const char* portType;
  std::uint32_t priority;
};
// A route's position must equal its index, because activeRoute and enumParams use it as a
// subscript. buildRoute also takes index 0 to be the speaker.
constexpr Route routes[] = {{0, "analog-output-speaker", "Speakers", "speaker", 100},
                            {1, "analog-output-headphones", "Headphones", "headphones", 200}};

// The state that all callbacks share through their data pointer. It lives in main's frame, so it
// outlasts the loop and the proxies that point into it.
struct Card {
  spa_device device{};
  spa_hook_list hooks{};
  // Slots in the order main fills them: EnumProfile, Profile, EnumRoute, Route. Bit i of
  // changedParams in emitInfo means slot i, so reordering them changes the masks of every caller.
  spa_param_info params[4] = {};
  std::uint32_t activeRoute = 0;  // an index of routes
  bool plugged = false;
  std::uint32_t profile = profileIndex;

  pw_main_loop* loop = nullptr;
  pw_core* core = nullptr;
  pw_proxy* exported = nullptr;
  pw_proxy* node = nullptr;
  spa_hook exportedListener{};
  spa_hook nodeListener{};
  std::string name;
};

// Builds a route either as the active one or as an entry of the list of possible ones. The
// returned pod lies in the builder's buffer and is valid only as long as that buffer.
spa_pod* buildRoute(spa_pod_builder* b, const Card& card, const Route& route, bool active) {
  spa_pod_frame object;
  spa_pod_frame frame;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_ParamRoute, active ? SPA_PARAM_Route : SPA_PARAM_EnumRoute);
  spa_pod_builder_prop(b, SPA_PARAM_ROUTE_index, 0);
  spa_pod_builder_int(b, static_cast<std::int32_t>(route.index));
  spa_pod_builder_prop(b, SPA_PARAM_ROUTE_direction, 0);
  spa_pod_builder_id(b, SPA_DIRECTION_OUTPUT);
  spa_pod_builder_prop(b, SPA_PARAM_ROUTE_name, 0);
  spa_pod_builder_string(b, route.name);
  spa_pod_builder_prop(b, SPA_PARAM_ROUTE_description, 0);
  spa_pod_builder_string(b, route.description);
  spa_pod_builder_prop(b, SPA_PARAM_ROUTE_priority, 0);
  spa_pod_builder_int(b, static_cast<std::int32_t>(route.priority));
  // Exactly one route is available at a time: the speaker while the jack is unplugged, the
  // headphones while it is plugged.
  const bool available = route.index == 0 ? !card.plugged : card.plugged;
  spa_pod_builder_prop(b, SPA_PARAM_ROUTE_available, 0);
  spa_pod_builder_id(b, available ? SPA_PARAM_AVAILABILITY_yes : SPA_PARAM_AVAILABILITY_no);
  spa_pod_builder_prop(b, SPA_PARAM_ROUTE_info, 0);
  spa_pod_builder_push_struct(b, &frame);
  // The info struct starts with its number of key and value pairs, here 1.
  spa_pod_builder_int(b, 1);
  spa_pod_builder_string(b, "port.type");
  spa_pod_builder_string(b, route.portType);
  spa_pod_builder_pop(b, &frame);
  // An active route names the one device and profile it is in use on; a listed route carries
  // arrays of those it could serve.
  if (active) {
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_device, 0);
    spa_pod_builder_int(b, playbackDevice);
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_profile, 0);
    spa_pod_builder_int(b, static_cast<std::int32_t>(card.profile));
  } else {
    const std::int32_t devices[] = {playbackDevice};
    const std::int32_t profiles[] = {static_cast<std::int32_t>(profileIndex)};
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_devices, 0);
    spa_pod_builder_array(b, sizeof(std::int32_t), SPA_TYPE_Int, 1, devices);
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_profiles, 0);
    spa_pod_builder_array(b, sizeof(std::int32_t), SPA_TYPE_Int, 1, profiles);
  }
  return static_cast<spa_pod*>(spa_pod_builder_pop(b, &object));
}

// The same contents serve for EnumProfile and Profile, as there is a single profile; only the
// object's id differs.
spa_pod* buildProfile(spa_pod_builder* b, std::uint32_t id) {
  spa_pod_frame object;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_ParamProfile, id);
  spa_pod_builder_prop(b, SPA_PARAM_PROFILE_index, 0);
  spa_pod_builder_int(b, static_cast<std::int32_t>(profileIndex));
  spa_pod_builder_prop(b, SPA_PARAM_PROFILE_name, 0);
  spa_pod_builder_string(b, "output:analog-stereo");
  spa_pod_builder_prop(b, SPA_PARAM_PROFILE_description, 0);
  spa_pod_builder_string(b, "Analog Stereo Output");
  spa_pod_builder_prop(b, SPA_PARAM_PROFILE_available, 0);
  spa_pod_builder_id(b, SPA_PARAM_AVAILABILITY_yes);
  return static_cast<spa_pod*>(spa_pod_builder_pop(b, &object));
}

// Tells the listeners about the device. With full set the properties are sent too, which a new
// listener needs; later changes send only the parameter list.
void emitInfo(Card& card, bool full, std::uint64_t changedParams) {
  static const spa_dict_item items[] = {
      {"media.class", "Audio/Device"},     {"device.api", "test"},
      {"device.bus", "pci"},               {"device.form-factor", "internal"},
      {"device.description", "Routed Card"}, {"device.nick", "Routed Card"}};
  const spa_dict props = SPA_DICT_INIT_ARRAY(items);
  spa_device_info info = SPA_DEVICE_INFO_INIT();
  info.change_mask = SPA_DEVICE_CHANGE_MASK_PARAMS | (full ? SPA_DEVICE_CHANGE_MASK_PROPS : 0);
  info.props = &props;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Flipping the serial bit marks a parameter as changed although its read and write flags stay
    // the same. Without it a listener could not tell that the values need to be read again.
    if ((changedParams & (1u << i)) != 0) card.params[i].flags ^= SPA_PARAM_INFO_SERIAL;
  }
  info.params = card.params;
  info.n_params = 4;
  spa_device_emit_info(&card.hooks, &info);
}

int addListener(void* object, spa_hook* listener, const spa_device_events* events, void* data) {
  Card& card = *static_cast<Card*>(object);
  spa_hook_list save;
  // Isolates the new listener so that only it gets the initial full info, then joins the earlier
  // ones back in.
  spa_hook_list_isolate(&card.hooks, &save, listener, events, data);
  emitInfo(card, true, 0);
  spa_hook_list_join(&card.hooks, &save);
  return 0;
}

int sync(void* object, int seq) {
  // Nothing is pending here, so the sequence number is answered at once.
  spa_device_emit_result(&static_cast<Card*>(object)->hooks, seq, 0, 0, nullptr);
  return 0;
}

// Emits up to num parameters from position start, each result carrying the position to go on from.
// For EnumRoute with start 0 and num 10, positions 0 and 1 are emitted and 2 builds nothing, which
// ends the loop.
int enumParams(void* object, int seq, std::uint32_t id, std::uint32_t start, std::uint32_t num, const spa_pod*) {
  Card& card = *static_cast<Card*>(object);
  std::uint32_t count = 0;
  for (std::uint32_t index = start; count < num; ++index) {
    // The buffer is reused in the next round, so each result is emitted before then.
    std::uint8_t buffer[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_pod* param = nullptr;
    switch (id) {
      case SPA_PARAM_EnumProfile:
      case SPA_PARAM_Profile:
        if (index == 0) param = buildProfile(&b, id);
        break;
      case SPA_PARAM_EnumRoute:
        if (index < 2) param = buildRoute(&b, card, routes[index], false);
        break;
      case SPA_PARAM_Route:
        if (index == 0) param = buildRoute(&b, card, routes[card.activeRoute], true);
        break;
      default:
        return -ENOENT;
    }
    if (param == nullptr) break;
    spa_result_device_params result{id, index, index + 1, param};
    spa_device_emit_result(&card.hooks, seq, 0, SPA_RESULT_TYPE_DEVICE_PARAMS, &result);
    ++count;
  }
  return 0;
}

// The session manager sets the profile and the route too: what it is told
// is what the card reports.
int setParam(void* object, std::uint32_t id, std::uint32_t, const spa_pod* param) {
  Card& card = *static_cast<Card*>(object);
  std::int32_t index = -1;
  if (id == SPA_PARAM_Route) {
    std::int32_t device = -1;
    if (param == nullptr || spa_pod_parse_object(param, SPA_TYPE_OBJECT_ParamRoute, nullptr,
                                                 SPA_PARAM_ROUTE_index, SPA_POD_Int(&index),
                                                 SPA_PARAM_ROUTE_device, SPA_POD_Int(&device)) < 0) {
      return -EINVAL;
    }
    // A refused request leaves activeRoute as it was, and the range check keeps it a valid
    // subscript of routes.
    if (device != playbackDevice || index < 0 || index > 1) return -EINVAL;
    card.activeRoute = static_cast<std::uint32_t>(index);
    // Bit 3 is the Route slot: listeners read the active route again.
    emitInfo(card, false, 1u << 3);
    return 0;
  }
  if (id == SPA_PARAM_Profile) {
    if (param == nullptr || spa_pod_parse_object(param, SPA_TYPE_OBJECT_ParamProfile, nullptr,
                                                 SPA_PARAM_PROFILE_index, SPA_POD_Int(&index)) < 0) {
      return -EINVAL;
    }
    if (index != static_cast<std::int32_t>(profileIndex)) return -EINVAL;
    // The profile is already the one in use, so nothing is stored; Profile (bit 1) and Route (bit
    // 3) are still announced as changed.
    emitInfo(card, false, (1u << 1) | (1u << 3));
    return 0;
  }
  return -ENOTSUP;
}

// The entries are positional and must follow the order of the spa_device_methods fields.
const spa_device_methods methods = {SPA_VERSION_DEVICE_METHODS, addListener, sync, enumParams, setParam};

// Moving the jack overrides any route chosen through setParam. Bit 2 is announced as well as bit
// 3, because the availability in the listed routes changes along with the active route.
void plug(Card& card, bool plugged) {
  card.plugged = plugged;
  card.activeRoute = plugged ? 1 : 0;
  emitInfo(card, false, (1u << 2) | (1u << 3));
}

void onStdin(void* data, int fd, std::uint32_t mask) {
  Card& card = *static_cast<Card*>(data);
  char line[64];
  // A hang-up without input counts as 0 bytes read and so ends the loop, as end of file does. One
  // byte of the buffer stays free for the terminator.
  const ssize_t got = (mask & SPA_IO_IN) != 0 ? read(fd, line, sizeof line - 1) : 0;
  if (got <= 0) {
    pw_main_loop_quit(card.loop);
    return;
  }
  line[got] = '\0';
  // At most one command is taken from a read, matched at its start, so a sender has to wait for
  // "switched" before it writes the next line.
  if (std::strncmp(line, "headphones", 10) == 0) plug(card, true);
  if (std::strncmp(line, "speaker", 7) == 0) plug(card, false);
  std::fprintf(stderr, "switched\n");
}

// Asks the server for a null sink that belongs to the exported device. The strings behind the
// items are locals that must live until the create call returns.
void createSink(Card& card, std::uint32_t deviceId) {
  const std::string id = std::to_string(deviceId);
  const std::string nodeName = card.name;
  const spa_dict_item items[] = {{"factory.name", "support.null-audio-sink"},
                                 {"node.name", nodeName.c_str()},
                                 {"node.description", "Routed Card Analog Stereo"},
                                 {"media.class", "Audio/Sink"},
                                 {"audio.position", "[ FL, FR ]"},
                                 {"device.id", id.c_str()},
                                 {"card.profile.device", "0"},
                                 {"device.profile.name", "analog-stereo"}};
  const spa_dict props = SPA_DICT_INIT_ARRAY(items);
  card.node = static_cast<pw_proxy*>(
      pw_core_create_object(card.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props, 0));
  // Static because the listener keeps a pointer to this table after the function returns.
  static pw_proxy_events nodeEvents{};
  nodeEvents.version = PW_VERSION_PROXY_EVENTS;
  // Runs once the server has given the sink its global id, so "ready" is not written before the
  // sink exists there.
  nodeEvents.bound = [](void*, std::uint32_t) { std::fprintf(stderr, "ready\n"); };
  pw_proxy_add_listener(card.node, &card.nodeListener, &nodeEvents, &card);
}

}  // namespace

// Exports the device first and creates the sink from the bound callback, because the sink needs
// the device's global id. Exits with 2 on a wrong argument count, 1 without a server and 0 once
// stdin ends.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: routed_card NAME\n");
    return 2;
  }
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  pw_init(&argc, &argv);
  Card card;
  card.name = argv[1];
  // The hook list, the interface and the parameter slots must be set before the export, whose
  // listener is at once sent the info built from them.
  spa_hook_list_init(&card.hooks);
  card.device.iface = SPA_INTERFACE_INIT(SPA_TYPE_INTERFACE_Device, SPA_VERSION_DEVICE, &methods, &card);
  card.params[0] = SPA_PARAM_INFO(SPA_PARAM_EnumProfile, SPA_PARAM_INFO_READ);
  card.params[1] = SPA_PARAM_INFO(SPA_PARAM_Profile, SPA_PARAM_INFO_READWRITE);
  card.params[2] = SPA_PARAM_INFO(SPA_PARAM_EnumRoute, SPA_PARAM_INFO_READ);
  card.params[3] = SPA_PARAM_INFO(SPA_PARAM_Route, SPA_PARAM_INFO_READWRITE);

  card.loop = pw_main_loop_new(nullptr);
  pw_context* context = pw_context_new(pw_main_loop_get_loop(card.loop), nullptr, 0);
  card.core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (card.core == nullptr) {
    std::fprintf(stderr, "routed_card: no PipeWire server\n");
    return 1;
  }
  const spa_dict_item items[] = {{"device.name", "routed_card"}, {"media.class", "Audio/Device"}};
  const spa_dict props = SPA_DICT_INIT_ARRAY(items);
  card.exported = pw_core_export(card.core, SPA_TYPE_INTERFACE_Device, &props, &card.device, 0);
  static pw_proxy_events exportedEvents{};
  exportedEvents.version = PW_VERSION_PROXY_EVENTS;
  exportedEvents.bound = [](void* data, std::uint32_t globalId) {
    Card& exported = *static_cast<Card*>(data);
    // Told again when the server binds it anew; one sink is enough.
    if (exported.node == nullptr) createSink(exported, globalId);
  };
  pw_proxy_add_listener(card.exported, &card.exportedListener, &exportedEvents, &card);
  // The false leaves the descriptor open when the loop drops the source.
  pw_loop_add_io(pw_main_loop_get_loop(card.loop), STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP, false, onStdin, &card);

  pw_main_loop_run(card.loop);

  // Tears down in reverse order of creation: proxies, core, context, loop. The node is null if
  // stdin ended before the device was bound.
  if (card.node != nullptr) pw_proxy_destroy(card.node);
  pw_proxy_destroy(card.exported);
  pw_core_disconnect(card.core);
  pw_context_destroy(context);
  pw_main_loop_destroy(card.loop);
  pw_deinit();
  return 0;
}
