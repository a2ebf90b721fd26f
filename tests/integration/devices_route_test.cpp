/*
 * Checks what --list and --route print by shaping the audio graph of a private server, running
 * pindrel to its end and comparing status, output and error text. Graph changes made as Module
 * objects last as long as their scope, so declaration order sets both the server's order and the
 * order of removal. Route tests must first see their sink become the default, since loading it
 * does not establish that. The expected text comes from literals, from pactl's own listing, or
 * from running the two back ends against each other.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <thread>

#include "pactl_output.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;

// The status stays -1 unless the program exits by itself, so a run that is killed or never ends
// cannot pass for status 0.
struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

Output runPindrel(const std::string& option, const std::vector<std::string>& env) {
  auto child = runs::start(PINDREL_PATH, {option}, env);
  Output result;
  const fixture::ExitResult exit = child->waitExit(30s);
  // The code of a signaled result is a signal number, so it must not be stored as an exit status.
  if (exit.kind == fixture::ExitResult::Kind::exited) result.status = exit.code;
  // Exit alone does not show that the last bytes have been read from the pipe; the end of stdout
  // does, so the copy below comes after it.
  EXPECT_TRUE(child->waitStdoutEof(5s));
  const std::vector<std::uint8_t> out = child->stdoutBytes();
  result.out.assign(out.begin(), out.end());
  result.err = child->stderrText();
  return result;
}

// A module loaded for one test and unloaded at its end.
class Module {
 public:
  // The command line becomes load-module followed by the given arguments; pactl answers with the
  // index of the new module, which is kept for the unloading.
  Module(const fixture::PrivateServer& server, std::vector<std::string> args) : server_(server) {
    args.insert(args.begin(), "load-module");
    std::string out = server_.pactl(args);
    // The answer ends in a line feed, which would otherwise become part of the unload argument and
    // make an empty answer look like an index.
    out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    index_ = out;
  }
  // Locals are destroyed in reverse order, so a remapped source declared after its master's sink
  // is unloaded before that sink.
  ~Module() {
    if (!index_.empty()) server_.tryPactl({"unload-module", index_});
  }
  // A copy would unload the same index a second time. The helpers below can still return a Module
  // by value, because a returned temporary is built directly in the caller's variable.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

 private:
  // Held by reference: the server must outlive the module, as the destructor still talks to it.
  const fixture::PrivateServer& server_;
  std::string index_;
};

// The single quotes keep a list with blanks together as one module argument, so the properties
// themselves must contain none. Double quotes inside are fine: device.description="Feed A" is
// passed as sink_properties='device.description="Feed A"'.
Module nullSink(const fixture::PrivateServer& server, const std::string& name, const std::string& properties) {
  return Module(server, {"module-null-sink", "sink_name=" + name, "sink_properties='" + properties + "'"});
}

Module remapSource(const fixture::PrivateServer& server, const std::string& name, const std::string& master,
                   const std::string& description) {
  return Module(server, {"module-remap-source", "source_name=" + name, "master=" + master,
                         "source_properties='device.description=\"" + description + "\"'"});
}

// The inputs as pactl reports them: "description<TAB>name<LF>" for every
// source that monitors no sink, in index order.
std::string inputsSeenByPactl(const fixture::PrivateServer& server) {
  // Keyed by number, not text: as strings, index 10 would sort before 9.
  std::map<long, std::string> lines;
  for (const fixture::PactlObject& source : fixture::pactlObjects(server.pactl({"list", "sources"}))) {
    if (source.field("Monitor of Sink") != "n/a") continue;
    lines[std::stol(source.index)] = source.field("Description") + "\t" + source.field("Name") + "\n";
  }
  std::string all;
  for (const auto& [i, line] : lines) all += line;
  return all;
}

// Asks again on every pass, so a sink that the server does not accept at first can still become
// the default within the ten seconds. A timeout records a fatal failure but returns only from this
// helper; the calling test goes on.
void waitUntilDefaultSink(const fixture::PrivateServer& server, const std::string& sink) {
  const auto deadline = fixture::Clock::now() + 10s;
  std::string current;
  do {
    server.tryPactl({"set-default-sink", sink});
    current = server.tryPactl({"get-default-sink"}).out;
    if (current == sink + "\n") return;
    std::this_thread::sleep_for(50ms);
  } while (fixture::Clock::now() < deadline);
  FAIL() << "the default sink stays " << current << " instead of " << sink;
}

class PindrelDevices : public runs::WithServer {};

TEST_F(PindrelDevices, ListsEveryInputByDescriptionAndNameInTheServersOrder) {
  const Module feedA = nullSink(*server, "feed_a", "device.description=\"Feed A\"");
  const Module feedB = nullSink(*server, "feed_b", "device.description=\"Feed B\"");
  // Made in this order so that the server's order is not the alphabetical one.
  const Module zulu = remapSource(*server, "zulu_mic", "feed_a.monitor", "Micro Überall 1");
  // Doubled blanks and letters beyond ASCII must come through unchanged, neither collapsed nor
  // escaped.
  const Module alpha = remapSource(*server, "alpha_mic", "feed_b.monitor", "Mic  with  blanks – und Ä");

  const Output list = runPindrel("--list", server->env());
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out, inputsSeenByPactl(*server));
  // The literal text also pins the order and the names, which a comparison with pactl alone would
  // leave to the helper's parsing.
  EXPECT_EQ(list.out,
            "Virtual Microphone\tvirtual_mic\n"
            "Micro Überall 1\tzulu_mic\n"
            "Mic  with  blanks – und Ä\talpha_mic\n");
}

class PindrelRoute : public runs::WithServer {};

// The same form factor gives different words depending on its company: headphone is bluetooth on
// the bluetooth bus, headphones on pci, and unknown with no bus at all.
TEST_F(PindrelRoute, TheDefaultOutputsPropertiesGiveTheWord) {
  struct Case {
    const char* properties;
    const char* word;
  };
  // Null sinks have no ports, so only the properties of an output can be
  // played here; the port-based choices are covered by the unit tests.
  const Case cases[] = {
      {"device.bus=bluetooth device.api=bluez5 device.form_factor=headphone", "bluetooth\n"},
      {"device.api=bluez5 device.profile.name=headset-head-unit", "bluetooth\n"},
      {"device.bus=usb device.form_factor=headset", "usb\n"},
      {"device.bus=pci device.profile.name=hdmi-stereo", "speaker\n"},
      {"device.api=raop", "speaker\n"},
      {"device.bus=pci device.form_factor=headphone", "headphones\n"},
      {"device.bus=pci device.form_factor=internal", "speaker\n"},
      {"device.bus=pci", "unknown\n"},
      {"device.form_factor=headphone", "unknown\n"},
      {"device.description=\"Just A Null Sink\"", "unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    // Unloaded at the end of each pass, which lets the next case use the same sink name with other
    // properties.
    const Module sink = nullSink(*server, "route_probe", c.properties);
    waitUntilDefaultSink(*server, "route_probe");
    const Output route = runPindrel("--route", server->env());
    EXPECT_EQ(route.status, 0);
    EXPECT_EQ(route.out, c.word);
    EXPECT_EQ(route.err, "");
  }
  // The last route_probe is gone by now; naming the default explicitly avoids depending on which
  // sink the server falls back to.
  waitUntilDefaultSink(*server, "sandbox_out");
  EXPECT_EQ(runPindrel("--route", server->env()).out, "unknown\n");
}

// Both back ends on the same PipeWire graph: pipewire-pulse's view through
// the pulse back end and PipeWire's own through the other must give the
// same bytes, on every graph the suites build.
class PindrelParity : public runs::WithServer {
 protected:
  void SetUp() override {
    runs::WithServer::SetUp();
    // A skip during SetUp keeps the test body from running. The pointer is tested first because
    // the base SetUp may have left no server.
    if (server && server->kind() != fixture::ServerKind::pipewire) GTEST_SKIP() << "needs PipeWire with pipewire-pulse";
  }

  // Any inherited choice of back end is removed before the new one is added, so the variable
  // occurs once and its value is not in doubt. The equals sign in the prefix spares longer names
  // that begin alike.
  std::vector<std::string> envFor(const std::string& path) const {
    std::vector<std::string> env = server->env();
    std::erase_if(env, [](const std::string& var) { return var.starts_with("OSKELT_PINDREL_AUDIO_PATH="); });
    env.push_back("OSKELT_PINDREL_AUDIO_PATH=" + path);
    return env;
  }

  // What the PipeWire back end says, checked against the pulse back end.
  std::string fromBoth(const std::string& option) {
    // The two runs follow one another, so the graph must be settled before the call and stay
    // unchanged until both are done.
    const Output native = runPindrel(option, envFor("pipewire"));
    const Output pulse = runPindrel(option, envFor("pulse"));
    EXPECT_EQ(native.status, 0) << option;
    EXPECT_EQ(native.err, "") << option;
    EXPECT_EQ(native.status, pulse.status) << option;
    EXPECT_EQ(native.out, pulse.out) << option << "\n" << server->graph();
    EXPECT_EQ(native.err, pulse.err) << option;
    // Returned so that a caller can also hold the text to a literal; equality of the back ends
    // alone would not notice both being wrong in the same way.
    return native.out;
  }

  // A node of PipeWire's own, not one of pipewire-pulse's modules.
  void addNode(const std::string& properties) {
    // With object.linger the node outlives the pw-cli connection that created it. Unlike a Module,
    // it is not removed at the end of a scope.
    server->runChecked("pw-cli", {"create-node", "adapter",
                                  "{ factory.name=support.null-audio-sink object.linger=true " + properties + " }"});
  }
};

TEST_F(PindrelParity, ListAndRouteAreTheSameOnTheFixturesGraph) {
  EXPECT_EQ(fromBoth("--list"), "Virtual Microphone\tvirtual_mic\n");
  EXPECT_EQ(fromBoth("--route"), "unknown\n");
}

TEST_F(PindrelParity, ListIsTheSameWhereGlobalIdsAreHandedOutAgain) {
  {
    // Its ids are freed before the inputs below are made and may be theirs.
    const Module gone = nullSink(*server, "gone_out", "device.description=\"Gone\"");
    const Module goneMic = remapSource(*server, "gone_mic", "gone_out.monitor", "Gone Mic");
  }
  const Module feedA = nullSink(*server, "feed_a", "device.description=\"Feed A\"");
  const Module feedB = nullSink(*server, "feed_b", "device.description=\"Feed B\"");
  const Module zulu = remapSource(*server, "zulu_mic", "feed_a.monitor", "Micro Überall 1");
  const Module alpha = remapSource(*server, "alpha_mic", "feed_b.monitor", "Mic  with  blanks – und Ä");
  EXPECT_EQ(fromBoth("--list"), inputsSeenByPactl(*server));
  // The result is dropped on purpose: the comparison happens inside the call.
  fromBoth("--route");
}

TEST_F(PindrelParity, RouteIsTheSameForEveryOutputTheSuitesMake) {
  const char* const properties[] = {
      "device.bus=bluetooth device.api=bluez5 device.form_factor=headphone",
      "device.api=bluez5 device.profile.name=headset-head-unit",
      "device.bus=usb device.form_factor=headset",
      "device.bus=pci device.profile.name=hdmi-stereo",
      "device.api=raop",
      "device.bus=pci device.form_factor=headphone",
      "device.bus=pci device.form_factor=internal",
      "device.bus=pci",
      "device.form_factor=headphone",
      "device.description=\"Just A Null Sink\"",
  };
  // Only agreement is checked here; the words for these same properties are pinned by the
  // PindrelRoute table.
  for (const char* p : properties) {
    SCOPED_TRACE(p);
    const Module sink = nullSink(*server, "route_probe", p);
    waitUntilDefaultSink(*server, "route_probe");
    fromBoth("--route");
    fromBoth("--list");
  }
}

// A duplex node counts as both input and output: usb_box appears in the list and can be the
// default sink as well. A node with a nick but no description is listed under its node name, so
// nick_mic fills both columns and "Nick Only" appears nowhere.
TEST_F(PindrelParity, PipewiresOwnNodesDuplexAndNickOnlyAreListedAndRoutedAlike) {
  addNode("node.name=usb_box node.description=\"USB Box\" media.class=Audio/Duplex audio.position=[FL,FR] "
          "device.bus=usb");
  addNode("node.name=nick_mic node.nick=\"Nick Only\" media.class=Audio/Source/Virtual audio.position=[MONO]");
  waitUntilDefaultSink(*server, "usb_box");
  EXPECT_EQ(fromBoth("--list"), "Virtual Microphone\tvirtual_mic\nUSB Box\tusb_box\nnick_mic\tnick_mic\n");
  EXPECT_EQ(fromBoth("--route"), "usb\n");
}

// A laptop's card: its speaker and headphone jack are two routes of one
// sink, and only the active route tells them apart.
TEST_F(PindrelParity, RouteFollowsTheActiveRouteOfACardWithAJack) {
  if (std::string(ROUTED_CARD_PATH).empty()) GTEST_SKIP() << "this libpipewire's headers build no card";
  fixture::ChildOptions options;
  // The card takes its plug commands as lines on stdin, and closing stdin at the end makes it
  // leave.
  options.pipeStdin = true;
  auto card = runs::start(ROUTED_CARD_PATH, {"routed_out"}, server->env(), options);
  ASSERT_TRUE(card->waitStderrContains("ready", 10s)) << card->stderrText();
  waitUntilDefaultSink(*server, "routed_out");
  struct Step {
    const char* plug;  // none: as the card starts
    const char* port;
    const char* word;
  };
  // Both ports come up twice, so an answer that sticks to the first port, or changes only once,
  // fails.
  const Step steps[] = {{nullptr, "analog-output-speaker", "speaker\n"},
                        {"headphones\n", "analog-output-headphones", "headphones\n"},
                        {"speaker\n", "analog-output-speaker", "speaker\n"},
                        {"headphones\n", "analog-output-headphones", "headphones\n"}};
  int switched = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.port);
    if (step.plug != nullptr) {
      const std::string line = step.plug;
      ASSERT_TRUE(card->writeStdin({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}));
      ++switched;
      const auto deadline = fixture::Clock::now() + 10s;
      // One line for "ready" and one more for each switch so far: after the second command the
      // loop waits for three lines.
      while (runs::lines(card->stderrText()).size() < static_cast<std::size_t>(1 + switched)) {
        ASSERT_LT(fixture::Clock::now(), deadline) << card->stderrText();
        std::this_thread::sleep_for(20ms);
      }
    }
    // Once pipewire-pulse shows the port, both back ends must say its word.
    const auto deadline = fixture::Clock::now() + 10s;
    std::string active;
    while (true) {
      for (const fixture::PactlObject& sink : fixture::pactlObjects(server->pactl({"list", "sinks"}))) {
        if (sink.field("Name") == "routed_out") active = sink.field("Active Port");
      }
      if (active == step.port) break;
      ASSERT_LT(fixture::Clock::now(), deadline) << "pipewire-pulse shows " << active;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(fromBoth("--route"), step.word);
  }
  // The card brings an output only, so the inputs are still those of the bare fixture.
  EXPECT_EQ(fromBoth("--list"), "Virtual Microphone\tvirtual_mic\n");
  card->closeStdin();
  EXPECT_TRUE(card->waitExit(10s).exitedWith(0));
}

}  // namespace
