// What the PipeWire back end keeps of the graph and when it asks the server
// for more, fed scripted registry, info, param, metadata and round-trip
// events; the driver records what it was asked to do.
#include <gtest/gtest.h>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/param.h>
#if __has_include(<spa/param/route.h>)
#include <spa/param/profile.h>
#include <spa/param/route.h>
#endif
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/pipewire/graph_state.h"
#include "platform/pipewire/library.h"

namespace {

using pipewire::GraphState;
using Actions = std::vector<std::string>;

// The registry announces a global with one of these type strings, and the state decides by it
// whether to bind.
constexpr const char* Node = PW_TYPE_INTERFACE_Node;
constexpr const char* Device = PW_TYPE_INTERFACE_Device;
constexpr const char* Client = PW_TYPE_INTERFACE_Client;
constexpr const char* Metadata = PW_TYPE_INTERFACE_Metadata;
constexpr const char* Port = PW_TYPE_INTERFACE_Port;

// A registry's or an info's properties, as libpipewire hands them on.
class Props {
 public:
  // The dict takes its pointer once the vector is full, since a later push_back could move the
  // items. Keys and values are borrowed, not copied. Graph::global and Graph::info build a Props
  // that ends with their call, so the state cannot keep the dict itself.
  Props(std::initializer_list<std::pair<const char*, const char*>> items) {
    for (const auto& [key, value] : items) items_.push_back(spa_dict_item{key, value});
    dict_.n_items = static_cast<std::uint32_t>(items_.size());
    dict_.items = items_.data();
  }
  // A copied dict_ would still point into the other object's items_.
  Props(const Props&) = delete;
  const spa_dict* get() const { return &dict_; }

 private:
  std::vector<spa_dict_item> items_;
  spa_dict dict_{};
};

// A device's info of one param.
constexpr std::uint32_t Rw = SPA_PARAM_INFO_READWRITE;

// The tests vary the flags alone: toggling SPA_PARAM_INFO_SERIAL marks a param as changed while
// its read and write bits stay the same.
spa_param_info paramInfo(std::uint32_t id, std::uint32_t flags) {
  spa_param_info info{};
  info.id = id;
  info.flags = flags;
  return info;
}

const char* kindName(GraphState::Kind kind) {
  return kind == GraphState::Kind::node ? "node" : kind == GraphState::Kind::device ? "device" : "metadata";
}

// Any id other than Profile and EnumRoute prints as Route.
const char* paramName(std::uint32_t id) {
  return id == SPA_PARAM_Profile ? "Profile" : id == SPA_PARAM_EnumRoute ? "EnumRoute" : "Route";
}

// Writes down each request as a line of text, in order, so that a test compares the whole sequence
// and an extra request fails it as surely as a missing one. What the server would answer is fed in
// by the test itself, through the state's event methods.
class FakeDriver final : public GraphState::Driver {
 public:
  std::set<std::uint32_t> refused;  // globals whose binding fails
  bool asyncEnum = false;           // the proxy numbers the readings itself
  // The number the next sync returns. Round trips count apart from the param readings, whose seqs
  // the state picks.
  int nextSeq = 1;

  // A refused binding is written down too, so "bind node 56" shows that it was asked for, not that
  // it succeeded.
  bool bind(std::uint32_t id, GraphState::Kind kind) override {
    actions_.push_back(std::string("bind ") + kindName(kind) + " " + std::to_string(id));
    return refused.count(id) == 0;
  }
  void unbind(std::uint32_t id) override { actions_.push_back("unbind " + std::to_string(id)); }
  // With 0 returned, the answers are expected under the seq passed in. With asyncEnum they are
  // expected under the result instead: seq 4 gives SPA_RESULT_RETURN_ASYNC(1004).
  int enumParams(std::uint32_t id, std::uint32_t paramId, int seq) override {
    actions_.push_back("enum " + std::to_string(id) + " " + paramName(paramId) + " " + std::to_string(seq));
    return asyncEnum ? SPA_RESULT_RETURN_ASYNC(1000 + seq) : 0;
  }
  // The state's own argument is ignored; a test ends this round trip by passing the returned
  // number to roundTripDone.
  int sync(int) override {
    actions_.push_back("sync " + std::to_string(nextSeq));
    return nextSeq++;
  }
  // Whole milliseconds: 250,000,000 ns is written as "arm 250 ms".
  void armTimer(long afterNs) override { actions_.push_back("arm " + std::to_string(afterNs / 1'000'000) + " ms"); }
  void graphChanged() override { actions_.push_back("changed"); }

  // Empties the list as well, so the next call gives just what was asked for since this one.
  Actions take() { return std::exchange(actions_, {}); }

 private:
  Actions actions_;
};

// A graph with the metadata bound as 40, synced; what it did until then is dropped.
struct Graph {
  // Declared before the state, which is built with a reference to it and so must be destroyed
  // first.
  FakeDriver driver;
  GraphState state{driver};

  // Brings the graph to the synced state. start() asks for sync 1, its end for sync 2, and the end
  // of that completes the sync. The callback runs before the first trip ends, where a real
  // server's first announcements come. It must not report device params: a reading would add a
  // sync 3 that is not answered here. The next sync a test sees is therefore number 3.
  void syncWith(const std::function<void()>& announced = {}) {
    state.start();
    global(40, Metadata, {{PW_KEY_METADATA_NAME, "default"}});
    if (announced) announced();
    state.roundTripDone(1);
    state.roundTripDone(2);
    driver.take();
  }
  void global(std::uint32_t id, const char* type, std::initializer_list<std::pair<const char*, const char*>> items) {
    const Props props(items);
    state.global(id, type, props.get());
  }
  void info(std::uint32_t id, std::initializer_list<std::pair<const char*, const char*>> items) {
    const Props props(items);
    state.info(id, props.get());
  }
  // A node announced and its info told.
  void node(std::uint32_t id, const char* mediaClass, const char* name, const char* serial = "") {
    // The registry's properties carry the class alone, enough to choose the binding; the name and
    // the serial come with the info, and until then the node is not listed.
    global(id, Node, {{PW_KEY_MEDIA_CLASS, mediaClass}});
    info(id, {{PW_KEY_MEDIA_CLASS, mediaClass}, {PW_KEY_NODE_NAME, name}, {PW_KEY_OBJECT_SERIAL, serial}});
  }
  // Defaults count only on the subject PW_ID_CORE; the script named "another subject's property"
  // tells one on 50 and nothing changes.
  void defaultSink(const char* value) { state.property(PW_ID_CORE, "default.audio.sink", value); }
  void defaultSource(const char* value) { state.property(PW_ID_CORE, "default.audio.source", value); }
};

// Names in the snapshot's order, so comparing them checks the sorting too.
std::vector<std::string> sinks(const audio::ServerSnapshot& snapshot) {
  std::vector<std::string> names;
  for (const audio::SinkEntry& sink : snapshot.sinks) names.push_back(sink.traits.name);
  return names;
}

std::vector<std::string> sources(const audio::ServerSnapshot& snapshot) {
  std::vector<std::string> names;
  for (const audio::SourceEntry& source : snapshot.sources) names.push_back(source.name);
  return names;
}

// Type and class both decide: a Port of class Audio/Sink is not bound, nor is a Node whose class
// is a stream's or a video source's. The metadata goes by its name, where "default" is bound and
// "settings" is not.
TEST(GraphState, BindsTheAudioNodesAndDevicesTheDefaultMetadataAndNothingElse) {
  const struct {
    const char* type;
    const char* key;
    const char* value;  // none: no properties at all
    Actions actions;
  } cases[] = {
      {Node, PW_KEY_MEDIA_CLASS, "Audio/Sink", {"bind node 7"}},
      {Node, PW_KEY_MEDIA_CLASS, "Audio/Duplex", {"bind node 7"}},
      {Node, PW_KEY_MEDIA_CLASS, "Audio/Source", {"bind node 7"}},
      {Node, PW_KEY_MEDIA_CLASS, "Audio/Source/Virtual", {"bind node 7"}},
      {Node, PW_KEY_MEDIA_CLASS, "Stream/Output/Audio", {}},
      {Node, PW_KEY_MEDIA_CLASS, "Stream/Input/Audio", {}},
      {Node, PW_KEY_MEDIA_CLASS, "Video/Source", {}},
      {Node, PW_KEY_NODE_NAME, "no class", {}},
      {Node, nullptr, nullptr, {}},
      {Device, PW_KEY_MEDIA_CLASS, "Audio/Device", {"bind device 7"}},
      {Device, PW_KEY_MEDIA_CLASS, "Video/Device", {}},
      {Device, nullptr, nullptr, {}},
      {Metadata, PW_KEY_METADATA_NAME, "default", {"bind metadata 7"}},
      {Metadata, PW_KEY_METADATA_NAME, "settings", {}},
      {Metadata, nullptr, nullptr, {}},
      {Port, PW_KEY_MEDIA_CLASS, "Audio/Sink", {}},
      // Counted, but nothing to read again before the graph is synced.
      {Client, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    // A new state for each case, since every case announces the same id 7.
    FakeDriver driver;
    GraphState state(driver);
    if (c.key != nullptr) {
      const Props props({{c.key, c.value}});
      state.global(7, c.type, props.get());
    } else {
      // A global may come with a null dict, which is not the same as an empty one.
      state.global(7, c.type, nullptr);
    }
    EXPECT_EQ(driver.take(), c.actions) << c.type << " " << (c.value != nullptr ? c.value : "(no props)");
  }
}

// Two round trips are the least. The bindings are asked for while the first is under way, so a
// second is needed for what they tell. A param reading begun before the sync is complete adds a
// trip of its own, here number 3, and the graph is not synced until that one ends.
TEST(GraphState, IsSyncedAfterTwoRoundTripsAndTheParamsAskedForMeanwhile) {
  Graph g;
  g.state.start();
  EXPECT_EQ(g.driver.take(), (Actions{"sync 1"}));
  g.global(45, Device, {{PW_KEY_MEDIA_CLASS, "Audio/Device"}});
  g.node(50, "Audio/Sink", "speakers");
  g.defaultSink(R"({"name":"speakers"})");
  g.global(60, Client, {});
  // Nothing is told, and nothing read again, before the graph is synced.
  EXPECT_EQ(g.driver.take(), (Actions{"bind device 45", "bind node 50"}));
  // No sync returned 99, so its end is ignored; the "sync 2" below comes from trip 1 alone.
  g.state.roundTripDone(99);
  g.state.roundTripDone(1);
  EXPECT_EQ(g.driver.take(), (Actions{"sync 2"}));
  EXPECT_FALSE(g.state.synced());
  g.info(45, {{PW_KEY_MEDIA_CLASS, "Audio/Device"}});
  const spa_param_info params[] = {paramInfo(SPA_PARAM_Route, SPA_PARAM_INFO_READ)};
  g.state.paramsChanged(45, params, 1);
  // The two counters are separate: the first param reading has seq 1 while its round trip is the
  // third.
  EXPECT_EQ(g.driver.take(), (Actions{"enum 45 Route 1", "sync 3"}));
  // Trip 2 was asked for before the route was, so its end does not show that the route's answers
  // are in.
  g.state.roundTripDone(2);
  EXPECT_FALSE(g.state.synced());
  EXPECT_EQ(g.driver.take(), Actions{});
  g.state.roundTripDone(3);
  EXPECT_TRUE(g.state.synced());
  // The first news of the graph, and a single one for the node, the device and the default
  // together.
  EXPECT_EQ(g.driver.take(), Actions{"changed"});
  EXPECT_EQ(sinks(g.state.snapshot()), std::vector<std::string>{"speakers"});
  EXPECT_EQ(g.state.snapshot().defaultSink, "speakers");
  // Told once: a later round trip is no news.
  g.state.roundTripDone(3);
  g.state.roundTripDone(2);
  EXPECT_EQ(g.driver.take(), Actions{});
}

// One row: events run on a synced graph, the requests they must cause, and the snapshot
// afterwards.
struct Script {
  const char* what;
  std::function<void(Graph&)> events;
  Actions actions;
  std::vector<std::string> sinks, sources;
  const char* defaultSink;
  const char* defaultSource;
};

// Every script starts from its own graph with three nodes. Their serials run against their ids:
// interface is 55 with serial 51, speakers 50 with 52, mic 51 with 53. The lists come out by
// serial, so interface is first in both, although its id is the highest. As a duplex node it
// stands among the sinks and the sources.
void runScripts(const std::vector<Script>& scripts) {
  for (const Script& s : scripts) {
    Graph g;
    g.syncWith([&] {
      g.node(50, "Audio/Sink", "speakers", "52");
      g.node(51, "Audio/Source", "mic", "53");
      g.node(55, "Audio/Duplex", "interface", "51");
      g.defaultSink(R"({"name":"speakers"})");
      g.defaultSource(R"({"name":"mic"})");
    });
    s.events(g);
    EXPECT_EQ(g.driver.take(), s.actions) << s.what;
    const audio::ServerSnapshot snapshot = g.state.snapshot();
    EXPECT_EQ(sinks(snapshot), s.sinks) << s.what;
    EXPECT_EQ(sources(snapshot), s.sources) << s.what;
    EXPECT_EQ(snapshot.defaultSink, s.defaultSink) << s.what;
    EXPECT_EQ(snapshot.defaultSource, s.defaultSource) << s.what;
  }
}

TEST(GraphState, KeepsWhatTheRegistryAndTheMetadataTell) {
  using V = std::vector<std::string>;
  // The rows tell news from noise: "changed" is expected where the snapshot differs, and "arm 250
  // ms" where the defaults may have to be read again. Removing interface, which is no default,
  // gives the first without the second.
  runScripts({
      {"as synced (by serial)", [](Graph&) {}, {}, V{"interface", "speakers"}, V{"interface", "mic"}, "speakers", "mic"},
      {"a node announced, no info yet",
       [](Graph& g) { g.global(56, Node, {{PW_KEY_MEDIA_CLASS, "Audio/Sink"}}); },
       {"bind node 56"}, V{"interface", "speakers"}, V{"interface", "mic"}, "speakers", "mic"},
      {"a new node's info",
       [](Graph& g) { g.node(56, "Audio/Sink", "hdmi", "60"); },
       {"bind node 56", "changed"}, V{"interface", "speakers", "hdmi"}, V{"interface", "mic"}, "speakers", "mic"},
      {"a removed id",
       [](Graph& g) { g.state.removed(55); },
       {"unbind 55", "changed"}, V{"speakers"}, V{"mic"}, "speakers", "mic"},
      {"a removed id that was never bound",
       [](Graph& g) { g.state.removed(77); },
       {}, V{"interface", "speakers"}, V{"interface", "mic"}, "speakers", "mic"},
      {"a reused id: the old node's properties are not kept",
       [](Graph& g) {
         // The id has to be removed before it can stand for another node. Interface then leaves
         // both lists, and webcam, with serial 70, sorts after mic with 53. Had the old properties
         // stayed, it would still be listed as a sink.
         g.state.removed(55);
         g.global(55, Node, {{PW_KEY_MEDIA_CLASS, "Audio/Source"}});
         g.info(55, {{PW_KEY_MEDIA_CLASS, "Audio/Source"}, {PW_KEY_NODE_NAME, "webcam"}, {PW_KEY_OBJECT_SERIAL, "70"}});
       },
       {"unbind 55", "changed", "bind node 55", "changed"}, V{"speakers"}, V{"mic", "webcam"}, "speakers", "mic"},
      {"a later info replaces the properties",
       [](Graph& g) {
         // The default stays "speakers" though no node has that name now: it is the metadata's
         // text, not looked up among the nodes.
         g.info(50, {{PW_KEY_MEDIA_CLASS, "Audio/Sink"}, {PW_KEY_NODE_NAME, "renamed"}, {PW_KEY_OBJECT_SERIAL, "52"}});
       },
       {"changed"}, V{"interface", "renamed"}, V{"interface", "mic"}, "speakers", "mic"},
      {"an info with the same properties is no change",
       [](Graph& g) {
         g.info(50, {{PW_KEY_MEDIA_CLASS, "Audio/Sink"}, {PW_KEY_NODE_NAME, "speakers"}, {PW_KEY_OBJECT_SERIAL, "52"}});
         // An info with null properties leaves those already known as they are.
         g.state.info(50, nullptr);
       },
       {}, V{"interface", "speakers"}, V{"interface", "mic"}, "speakers", "mic"},
      {"a refused binding: its info and its removal are none of the graph's",
       [](Graph& g) {
         // Set before the node is announced, because the state asks for the binding inside that
         // call. Nothing was bound, so the removal gives neither "unbind 56" nor "changed".
         g.driver.refused.insert(56);
         g.node(56, "Audio/Sink", "hdmi", "60");
         g.state.removed(56);
       },
       {"bind node 56"}, V{"interface", "speakers"}, V{"interface", "mic"}, "speakers", "mic"},
      {"a default that names a missing node is kept as told",
       [](Graph& g) { g.defaultSink(R"({"name":"gone"})"); },
       {"arm 250 ms", "changed"}, V{"interface", "speakers"}, V{"interface", "mic"}, "gone", "mic"},
      {"a default's value without a name",
       [](Graph& g) { g.defaultSource("{}"); },
       {"arm 250 ms", "changed"}, V{"interface", "speakers"}, V{"interface", "mic"}, "speakers", ""},
      {"another subject's property",
       [](Graph& g) { g.state.property(50, "default.audio.sink", R"({"name":"mic"})"); },
       {}, V{"interface", "speakers"}, V{"interface", "mic"}, "speakers", "mic"},
      {"the metadata cleared (a null key)",
       [](Graph& g) { g.state.property(PW_ID_CORE, nullptr, nullptr); },
       {"arm 250 ms", "changed"}, V{"interface", "speakers"}, V{"interface", "mic"}, "", ""},
      {"the metadata removed",
       [](Graph& g) { g.state.removed(40); },
       {"unbind 40", "changed"}, V{"interface", "speakers"}, V{"interface", "mic"}, "", ""},
      {"the metadata removed and a new session manager's announced",
       [](Graph& g) {
         // Losing 40 clears both defaults. The new metadata tells the sink alone, so the source
         // stays empty rather than going back to "mic". The sink told by the new binding arms no
         // timer here.
         g.state.removed(40);
         g.global(41, Metadata, {{PW_KEY_METADATA_NAME, "default"}});
         g.defaultSink(R"({"name":"speakers"})");
       },
       {"unbind 40", "changed", "bind metadata 41", "changed"}, V{"interface", "speakers"}, V{"interface", "mic"},
       "speakers", ""},
  });
}

// The session manager answers a configured default with its own choice a
// moment later, which an existing binding may not be told: the new binding is.
TEST(GraphState, ReadsTheSessionManagersAnswerToAConfiguredDefault) {
  // Traces one answer through two readings: the configured default arms the timer, the first
  // reading brings the new default and arms it again, and the second finds nothing new, which ends
  // the cycle.
  Graph g;
  g.syncWith([&] {
    g.node(50, "Audio/Sink", "speakers");
    g.node(56, "Audio/Sink", "hdmi");
    g.defaultSink(R"({"name":"speakers"})");
  });
  // A configured default is a wish, not the default in force: it arms the timer but gives no
  // "changed", and the snapshot keeps "speakers".
  g.state.property(PW_ID_CORE, "default.configured.audio.sink", R"({"name":"hdmi"})");
  EXPECT_EQ(g.driver.take(), Actions{"arm 250 ms"});
  EXPECT_EQ(g.state.snapshot().defaultSink, "speakers");
  // Reading again means destroying the binding and making a new one to the same global 40. The
  // unbind must come first, as the driver knows bindings by their id.
  g.state.rereadDue();
  EXPECT_EQ(g.driver.take(), (Actions{"unbind 40", "bind metadata 40"}));
  // The new binding is told every property again: only the answer is news.
  g.state.property(PW_ID_CORE, "default.configured.audio.sink", R"({"name":"hdmi"})");
  g.defaultSink(R"({"name":"hdmi"})");
  // The default moved from speakers to hdmi, which arms the timer once more; the configured one is
  // the same as before.
  EXPECT_EQ(g.driver.take(), (Actions{"arm 250 ms", "changed"}));
  EXPECT_EQ(g.state.snapshot().defaultSink, "hdmi");
  // Every value is now told unchanged. Were that to arm the timer as well, each reading would
  // cause the next without end.
  g.state.rereadDue();
  g.state.property(PW_ID_CORE, "default.configured.audio.sink", R"({"name":"hdmi"})");
  g.defaultSink(R"({"name":"hdmi"})");
  EXPECT_EQ(g.driver.take(), (Actions{"unbind 40", "bind metadata 40"}));
}

// A cause is something after which the session manager may choose other defaults: a default or
// configured default with a new value, a default's node gone, a client that came or went. Ports,
// other metadata keys and other nodes are not causes.
TEST(GraphState, ReadsTheDefaultsAgainOnceForEachCauseAndOnceMoreForAnyWhileArmed) {
  const struct {
    const char* what;
    std::function<void(Graph&)> cause;
    bool arms;
  } cases[] = {
      {"a default changed", [](Graph& g) { g.defaultSink(R"({"name":"hdmi"})"); }, true},
      {"a configured default changed",
       [](Graph& g) { g.state.property(PW_ID_CORE, "default.configured.audio.source", R"({"name":"mic"})"); }, true},
      {"a default's value told the same again", [](Graph& g) { g.defaultSink(R"({"name":"speakers"})"); }, false},
      {"a key that is no default", [](Graph& g) { g.state.property(PW_ID_CORE, "target.node", "50"); }, false},
      {"the default sink's node removed", [](Graph& g) { g.state.removed(50); }, true},
      {"the default source's node removed", [](Graph& g) { g.state.removed(51); }, true},
      {"a node that is no default removed", [](Graph& g) { g.state.removed(56); }, false},
      {"a client came", [](Graph& g) { g.global(90, Client, {}); }, true},
      {"a client went", [](Graph& g) { g.state.removed(60); }, true},
      {"a port came", [](Graph& g) { g.global(91, Port, {}); }, false},
  };
  for (const auto& c : cases) {
    Graph g;
    g.syncWith([&] {
      // Besides the two defaults there is a sink that is no default (56) and a client (60), so
      // that the removal cases have something to remove.
      g.node(50, "Audio/Sink", "speakers");
      g.node(51, "Audio/Source", "mic");
      g.node(56, "Audio/Sink", "hdmi");
      g.global(60, Client, {});
      g.defaultSink(R"({"name":"speakers"})");
      g.defaultSource(R"({"name":"mic"})");
    });
    // Takes the whole list but counts the timers alone, since the causes differ in whether they
    // also give "changed" or "unbind".
    const auto armed = [&] {
      Actions actions = g.driver.take();
      return std::count(actions.begin(), actions.end(), "arm 250 ms");
    };
    c.cause(g);
    // The rest of the loop needs an armed timer to fire.
    if (!c.arms) {
      EXPECT_EQ(armed(), 0) << c.what;
      continue;
    }
    EXPECT_EQ(armed(), 1) << c.what;
    g.state.rereadDue();
    EXPECT_EQ(g.driver.take(), (Actions{"unbind 40", "bind metadata 40"})) << c.what;
    // Another cause, then one more while armed: one timer, and one reading more after it.
    g.global(92, Client, {});
    // Client 92 armed the timer; 93 coming and going while it runs arms nothing, but is
    // remembered.
    g.global(93, Client, {});
    g.state.removed(93);
    EXPECT_EQ(g.driver.take(), Actions{"arm 250 ms"}) << c.what;
    // The remembered causes arm the timer again, ahead of the reading itself. Three causes thus
    // give two readings, and the second covers a change that the session manager was still
    // answering during the first.
    g.state.rereadDue();
    EXPECT_EQ(g.driver.take(), (Actions{"arm 250 ms", "unbind 40", "bind metadata 40"})) << c.what;
    // Nothing happened since the last reading, so the timer is left alone.
    g.state.rereadDue();
    EXPECT_EQ(g.driver.take(), (Actions{"unbind 40", "bind metadata 40"})) << c.what;
    // A fresh cause arms it as at the start: no leftover of the earlier rounds holds it back.
    g.global(94, Client, {});
    EXPECT_EQ(g.driver.take(), Actions{"arm 250 ms"}) << c.what;
  }
}

TEST(GraphState, ReadingTheDefaultsAgainWithoutTheMetadataOrWithARefusedBinding) {
  Graph g;
  g.syncWith();
  // Refused only after the sync, so that the first binding of 40 succeeds and the one made by the
  // reading fails.
  g.driver.refused.insert(40);
  g.global(90, Client, {});
  // The old binding is given up before the new one is refused, which leaves the state with no
  // metadata bound.
  g.state.rereadDue();
  EXPECT_EQ(g.driver.take(), (Actions{"arm 250 ms", "unbind 40", "bind metadata 40"}));
  // No binding is left to destroy or to read.
  g.global(91, Client, {});
  // The client still arms the timer, but its end asks for nothing: a second "unbind 40" would
  // destroy a binding that is already gone.
  g.state.rereadDue();
  EXPECT_EQ(g.driver.take(), Actions{"arm 250 ms"});
}

// SPA pods as a device's proxy hands them on.
class Pod {
 public:
  // The builder writes into the object's own buffer from its start, so one object holds one pod.
  // It has no way to grow: a pod must fit in the 1024 bytes.
  Pod() { spa_pod_builder_init(&builder_, buffer_.data(), static_cast<std::uint32_t>(buffer_.size())); }
  // A copied builder would go on writing into the other object's buffer.
  Pod(const Pod&) = delete;
  // Points into this object. In Pod().route(...) passed as an argument, the temporary lives until
  // the call it is passed to has returned, and no longer.
  const spa_pod* get() const { return reinterpret_cast<const spa_pod*>(buffer_.data()); }

  const spa_pod* profile(std::int32_t index, const char* name) {
    Pod& pod = *this;
    spa_pod_frame frame;
    // The push opens the object and the pop closes it with its final size. In between, each key
    // must be followed directly by its value.
    spa_pod_builder_push_object(&pod.builder_, &frame, SPA_TYPE_OBJECT_ParamProfile, SPA_PARAM_Profile);
    spa_pod_builder_prop(&pod.builder_, SPA_PARAM_PROFILE_index, 0);
    spa_pod_builder_int(&pod.builder_, index);
    spa_pod_builder_prop(&pod.builder_, SPA_PARAM_PROFILE_name, 0);
    spa_pod_builder_string(&pod.builder_, name);
    spa_pod_builder_pop(&pod.builder_, &frame);
    return get();
  }
  // A Route (device set) or an EnumRoute (devices and profiles set).
  const spa_pod* route(std::uint32_t paramId, std::int32_t index, const char* name, const char* portType,
                   std::int32_t device, std::vector<std::int32_t> devices = {},
                   std::vector<std::int32_t> profiles = {}) {
    Pod& pod = *this;
    spa_pod_builder* b = &pod.builder_;
    spa_pod_frame frame;
    spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_ParamRoute, paramId);
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_index, 0);
    spa_pod_builder_int(b, index);
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_direction, 0);
    // Every route built here is an output's; the tests have none for an input.
    spa_pod_builder_id(b, SPA_DIRECTION_OUTPUT);
    // A negative device leaves the property out, as for an EnumRoute, which names its possible
    // devices in a list instead.
    if (device >= 0) {
      spa_pod_builder_prop(b, SPA_PARAM_ROUTE_device, 0);
      spa_pod_builder_int(b, device);
    }
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_name, 0);
    spa_pod_builder_string(b, name);
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_available, 0);
    spa_pod_builder_id(b, SPA_PARAM_AVAILABILITY_yes);
    spa_pod_frame info;
    spa_pod_builder_prop(b, SPA_PARAM_ROUTE_info, 0);
    spa_pod_builder_push_struct(b, &info);
    // The info struct opens with the number of key and value pairs, not of strings: 2 for the four
    // strings that follow. Another pair needs a 3 here.
    spa_pod_builder_int(b, 2);
    spa_pod_builder_string(b, "port.group");
    spa_pod_builder_string(b, "stereo-out");
    spa_pod_builder_string(b, "port.type");
    spa_pod_builder_string(b, portType);
    spa_pod_builder_pop(b, &info);
    // An empty list leaves the property out altogether, so a Route built with the defaults has
    // neither devices nor profiles.
    if (!devices.empty()) {
      spa_pod_builder_prop(b, SPA_PARAM_ROUTE_devices, 0);
      spa_pod_builder_array(b, sizeof(std::int32_t), SPA_TYPE_Int, static_cast<std::uint32_t>(devices.size()),
                            devices.data());
    }
    if (!profiles.empty()) {
      spa_pod_builder_prop(b, SPA_PARAM_ROUTE_profiles, 0);
      spa_pod_builder_array(b, sizeof(std::int32_t), SPA_TYPE_Int, static_cast<std::uint32_t>(profiles.size()),
                            profiles.data());
    }
    spa_pod_builder_pop(b, &frame);
    return get();
  }

 private:
  // Pods are aligned to 8 bytes, and get() reads the bytes as one in place.
  alignas(8) std::array<std::uint8_t, 1024> buffer_{};
  spa_pod_builder builder_{};
};

// A card (45) with an analog profile (1) whose device 0 plays through the
// speaker (route 2) or the headphones (route 3), and its sink (50).
struct Card : Graph {
  // The order matters: the state numbers its readings in the order of this array, and answer() is
  // given the seqs as profile, enumerated routes, route.
  const spa_param_info all[3] = {paramInfo(SPA_PARAM_Profile, Rw), paramInfo(SPA_PARAM_EnumRoute, Rw),
                                 paramInfo(SPA_PARAM_Route, Rw)};
  // Each of them told changed again.
  const spa_param_info allChanged[3] = {paramInfo(SPA_PARAM_Profile, Rw | SPA_PARAM_INFO_SERIAL),
                                        paramInfo(SPA_PARAM_EnumRoute, Rw | SPA_PARAM_INFO_SERIAL),
                                        paramInfo(SPA_PARAM_Route, Rw | SPA_PARAM_INFO_SERIAL)};

  // Tells no params yet, so the two trips of syncWith suffice, and a test's first reading gets the
  // seqs 1 to 3 and sync 3.
  Card() {
    syncWith([&] {
      global(45, Device, {{PW_KEY_MEDIA_CLASS, "Audio/Device"}});
      info(45, {{PW_KEY_MEDIA_CLASS, "Audio/Device"}, {PW_KEY_DEVICE_API, "alsa"}});
      global(50, Node, {{PW_KEY_MEDIA_CLASS, "Audio/Sink"}});
      // The device id names the card, and card.profile.device is matched with the device 0 of the
      // routes; together they lead from the sink to its active port.
      info(50, {{PW_KEY_MEDIA_CLASS, "Audio/Sink"},
                {PW_KEY_NODE_NAME, "alsa_output.analog-stereo"},
                {PW_KEY_DEVICE_ID, "45"},
                {"card.profile.device", "0"}});
    });
  }
  // Every param asked for with these flags, answered with the seqs asked
  // for, and the round trip after them.
  void read(const spa_param_info (&params)[3], int routeSeq, const char* activeRoute) {
    // routeSeq is the last of three consecutive seqs: 3 answers under 1, 2 and 3, and 6 under 4, 5
    // and 6. It fits only when all three params are asked for.
    state.paramsChanged(45, params, 3);
    answer(routeSeq - 2, routeSeq - 1, routeSeq, activeRoute);
    // nextSeq is already one past the sync that paramsChanged has just asked for, so one less is
    // the number of that trip.
    state.roundTripDone(driver.nextSeq - 1);
  }
  // (No active route: none answered.)
  void answer(int profileSeq, int enumSeq, int routeSeq, const char* activeRoute) {
    // Profile 1 is the one that both routes below list, and their device 0 is the sink's, so
    // either route could be its port.
    state.param(45, profileSeq, SPA_PARAM_Profile, Pod().profile(1, "output:analog-stereo"));
    state.param(45, enumSeq, SPA_PARAM_EnumRoute,
                Pod().route(SPA_PARAM_EnumRoute, 2, "analog-output-speaker", "speaker", -1, {0}, {1}));
    // The same seq as the route before: a reading of one param is answered by an event for each
    // value.
    state.param(45, enumSeq, SPA_PARAM_EnumRoute,
                Pod().route(SPA_PARAM_EnumRoute, 3, "analog-output-headphones", "headphones", -1, {0}, {1}));
    if (activeRoute == nullptr) return;
    const bool headphones = std::string(activeRoute) == "analog-output-headphones";
    // The index agrees with the enumerated route of that name: 3 for the headphones, 2 for the
    // speaker.
    state.param(45, routeSeq, SPA_PARAM_Route,
                Pod().route(SPA_PARAM_Route, headphones ? 3 : 2, activeRoute, headphones ? "headphones" : "speaker", 0));
  }
  // Looks at the first sink, the card's only one. A missing sink gives its own text, so it is not
  // mistaken for a sink without a port, which gives an empty one.
  std::string port() const {
    const audio::ServerSnapshot snapshot = state.snapshot();
    return snapshot.sinks.empty() ? "(no sink)" : snapshot.sinks.front().traits.portName;
  }
  // Needs a sink in the snapshot, since front() of an empty vector is undefined; the tests compare
  // port() before they call it.
  audio::PortType portType() const { return state.snapshot().sinks.front().traits.portType; }
  // Throws when card 45 is not in the snapshot, which fails the test.
  std::string cardProfile() const { return state.snapshot().cards.at(45).profile; }
};

// A reading is collected apart and takes effect as a whole when its round trip ends, so a snapshot
// never mixes a new profile with old routes. The first part reads all three params, the second the
// route alone.
TEST(GraphState, TheActivePortIsTheDevicesRouteOnceEveryParamAskedForHasCome) {
  Card card;
  card.state.paramsChanged(45, card.all, 3);
  EXPECT_EQ(card.driver.take(), (Actions{"enum 45 Profile 1", "enum 45 EnumRoute 2", "enum 45 Route 3", "sync 3"}));
  card.answer(1, 2, 3, "analog-output-headphones");
  // Nothing replaces what was read before the round trip is done.
  EXPECT_EQ(card.port(), "");
  EXPECT_EQ(card.driver.take(), Actions{});
  card.state.roundTripDone(3);
  EXPECT_EQ(card.driver.take(), Actions{"changed"});
  EXPECT_EQ(card.port(), "analog-output-headphones");
  EXPECT_EQ(card.portType(), audio::PortType::headphones);
  EXPECT_EQ(card.cardProfile(), "output:analog-stereo");

  // Only a param whose flags changed is read again.
  const spa_param_info routeChanged[3] = {paramInfo(SPA_PARAM_Profile, Rw),
                                          paramInfo(SPA_PARAM_EnumRoute, Rw),
                                          paramInfo(SPA_PARAM_Route, Rw | SPA_PARAM_INFO_SERIAL)};
  card.state.paramsChanged(45, routeChanged, 3);
  // Profile and EnumRoute kept their flags, so one reading goes out, with the next seq and the
  // next sync, both 4 by now.
  EXPECT_EQ(card.driver.take(), (Actions{"enum 45 Route 4", "sync 4"}));
  card.state.param(45, 4, SPA_PARAM_Route,
                   Pod().route(SPA_PARAM_Route, 2, "analog-output-speaker", "speaker", 0));
  card.state.roundTripDone(4);
  EXPECT_EQ(card.driver.take(), Actions{"changed"});
  EXPECT_EQ(card.port(), "analog-output-speaker");
  EXPECT_EQ(card.portType(), audio::PortType::speaker);

  // The same flags again ask for nothing.
  card.state.paramsChanged(45, routeChanged, 3);
  EXPECT_EQ(card.driver.take(), Actions{});
}

// The second change comes before the first reading is done. It takes new seqs, 4 to 6, and a new
// trip, 4, and from then on neither the answers 1 to 3 nor the end of trip 3 has any effect.
TEST(GraphState, ParamsAnsweredToAnOlderReadingAreIgnored) {
  Card card;
  card.state.paramsChanged(45, card.all, 3);
  card.state.paramsChanged(45, card.allChanged, 3);
  EXPECT_EQ(card.driver.take(), (Actions{"enum 45 Profile 1", "enum 45 EnumRoute 2", "enum 45 Route 3", "sync 3",
                                         "enum 45 Profile 4", "enum 45 EnumRoute 5", "enum 45 Route 6", "sync 4"}));
  // The first reading's answers come late, then the second's.
  card.answer(1, 2, 3, "analog-output-headphones");
  // Trip 3 belongs to the replaced reading; taking its end for the new one's would show the card
  // with no params read.
  card.state.roundTripDone(3);
  EXPECT_EQ(card.driver.take(), Actions{});
  EXPECT_EQ(card.port(), "");
  // No route is active now: the profile's first port shows.
  card.answer(4, 5, 6, nullptr);
  // Without an active route the port comes from the enumerated ones: route 2, the speaker, is the
  // first that lists profile 1 and device 0.
  card.state.roundTripDone(4);
  EXPECT_EQ(card.driver.take(), Actions{"changed"});
  EXPECT_EQ(card.port(), "analog-output-speaker");
  // Answers to a reading already done, or to another device, change nothing.
  card.answer(4, 5, 6, "analog-output-headphones");
  // 50 is the sink's node, not a device, so even a well-formed route under a used seq is dropped.
  card.state.param(50, 6, SPA_PARAM_Route, Pod().route(SPA_PARAM_Route, 3, "analog-output-headphones", "headphones", 0));
  // A null pod has to be borne as well.
  card.state.param(45, 6, SPA_PARAM_Route, nullptr);
  EXPECT_EQ(card.port(), "analog-output-speaker");
  EXPECT_EQ(card.driver.take(), Actions{});
}

// When the proxy numbers a reading itself, its answers carry the number it returned. The state
// must remember that result and not the seq it passed in.
TEST(GraphState, ParamsComeWithTheSeqTheProxyReturns) {
  Card card;
  card.driver.asyncEnum = true;
  card.state.paramsChanged(45, card.all, 3);
  card.driver.take();
  // Our own numbers are not the proxy's.
  card.answer(1, 2, 3, "analog-output-headphones");
  // The trip ends the reading with none of the answers taken, so there is no port and no news.
  card.state.roundTripDone(3);
  EXPECT_EQ(card.port(), "");
  EXPECT_EQ(card.driver.take(), Actions{});
  // The same flags as before ask for nothing, so the next line's readings get the seqs 4 to 6 and
  // their answers the numbers 1004 to 1006. Had this line asked too, they would be 7 to 9.
  card.state.paramsChanged(45, card.all, 3);
  card.state.paramsChanged(45, card.allChanged, 3);
  card.driver.take();
  card.answer(SPA_RESULT_RETURN_ASYNC(1004), SPA_RESULT_RETURN_ASYNC(1005), SPA_RESULT_RETURN_ASYNC(1006),
              "analog-output-headphones");
  card.state.roundTripDone(4);
  EXPECT_EQ(card.driver.take(), Actions{"changed"});
  EXPECT_EQ(card.port(), "analog-output-headphones");
}

// A param that loses its read flag is not asked for, but what was read of it before must go. The
// round trip is still made, and the change takes effect at its end like any other.
TEST(GraphState, AParamThatCannotBeReadIsReadAsNone) {
  Card card;
  card.read(card.all, 3, "analog-output-headphones");
  card.driver.take();
  // The fall back to the speaker shows something only if the headphones were the port before.
  ASSERT_EQ(card.port(), "analog-output-headphones");
  // Routes no longer readable: no active route, so the first port of the profile.
  const spa_param_info unreadable[3] = {paramInfo(SPA_PARAM_Profile, Rw),
                                        paramInfo(SPA_PARAM_EnumRoute, Rw),
                                        paramInfo(SPA_PARAM_Route, SPA_PARAM_INFO_WRITE)};
  card.state.paramsChanged(45, unreadable, 3);
  // Profile and EnumRoute are unchanged and not read again; their earlier values are kept, and the
  // speaker below is found from them.
  EXPECT_EQ(card.driver.take(), Actions{"sync 4"});
  card.state.roundTripDone(4);
  EXPECT_EQ(card.driver.take(), Actions{"changed"});
  EXPECT_EQ(card.port(), "analog-output-speaker");
}

// News is decided by comparing what was read, not by the fact of a reading: new flags cause all
// three to be asked for again, yet equal answers give no "changed".
TEST(GraphState, AReadingThatFindsTheSameParamsIsNoChange) {
  Card card;
  card.read(card.all, 3, "analog-output-speaker");
  EXPECT_EQ(card.driver.take(), (Actions{"enum 45 Profile 1", "enum 45 EnumRoute 2", "enum 45 Route 3", "sync 3", "changed"}));
  // Here routeSeq is 6, because the first reading used the seqs 1 to 3.
  card.read(card.allChanged, 6, "analog-output-speaker");
  EXPECT_EQ(card.driver.take(), (Actions{"enum 45 Profile 4", "enum 45 EnumRoute 5", "enum 45 Route 6", "sync 4"}));
  EXPECT_EQ(card.port(), "analog-output-speaker");
  // A device's removal takes its params with it.
  card.state.removed(45);
  EXPECT_EQ(card.driver.take(), (Actions{"unbind 45", "changed"}));
  // Empty, and not "(no sink)": the sink's node outlives the device and stays listed without a
  // port.
  EXPECT_EQ(card.port(), "");
}

// Errors come as negative errno values together with the id of the object concerned. Both must
// match: another error on the core leaves the connection standing, and so does a broken pipe told
// of object 7.
TEST(BreaksConnection, OnlyABrokenPipeOnTheCore) {
  EXPECT_TRUE(pipewire::breaksConnection(PW_ID_CORE, -EPIPE));
  EXPECT_FALSE(pipewire::breaksConnection(PW_ID_CORE, -ENOENT));
  EXPECT_FALSE(pipewire::breaksConnection(PW_ID_CORE, -EINVAL));
  EXPECT_FALSE(pipewire::breaksConnection(7, -EPIPE));
}

}  // namespace
