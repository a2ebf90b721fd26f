// A PipeWire with no pulse server, whose devices are PipeWire's own nodes:
// the device list and the route word come from PipeWire itself, and both
// programs record there exactly as through a pulse server on the same graph.
#include <gmock/gmock.h>

#include <csignal>
#include <thread>

#include "pcm_pace.h"
#include "pipewire_output.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::ServerKind;
using fixture::TonePlayer;
using runs::lines;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// The graph changed with PipeWire's own tools, which reach it with or
// without a pulse server.
class PipewireGraph : public runs::WithServer {
 protected:
  // An output as PipeWire's own node, with the properties a card would give it.
  void addOutput(const std::string& name, const std::string& description, const std::string& extra) {
    server->runChecked("pw-cli", {"create-node", "adapter",
                                  "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=\"" +
                                      description + "\" media.class=Audio/Sink object.linger=true "
                                                    "audio.position=[FL,FR] " + extra + " }"});
  }

  // Returns once the session manager has taken it as the default.
  void makeDefaultOutput(const std::string& name) {
    // Typed: WirePlumber 0.4 leaves an untyped choice aside once it has a default.
    server->runChecked("pw-metadata", {"-n", "default", "0", "default.configured.audio.sink",
                                       "{ \"name\": \"" + name + "\" }", "Spa:String:JSON"});
    const auto deadline = fixture::Clock::now() + 10s;
    while (fixture::metadataName(server->runChecked("pw-metadata", {"-n", "default"}), "default.audio.sink") != name) {
      ASSERT_LT(fixture::Clock::now(), deadline) << "the session manager never made " << name << " the default";
      std::this_thread::sleep_for(50ms);
    }
  }
};

class PipewireAlone : public PipewireGraph {
 protected:
  void SetUp() override {
    PipewireGraph::SetUp();
    if (server && server->kind() != ServerKind::pipewireAlone) GTEST_SKIP() << "needs PipeWire with no pulse server";
  }

  std::string run(std::vector<std::string> args, int status = 0) {
    auto child = runs::start(PINDREL_PATH, std::move(args), server->env());
    EXPECT_TRUE(child->waitExit(20s).exitedWith(status)) << child->stderrText();
    EXPECT_TRUE(child->waitStdoutEof(5s));
    EXPECT_EQ(child->stderrText(), "");
    const std::vector<std::uint8_t> out = child->stdoutBytes();
    return std::string(out.begin(), out.end());
  }
};

TEST_F(PipewireAlone, ListsTheInputsThatPipeWireHolds) {
  EXPECT_EQ(run({"--list"}), "Virtual Microphone\tvirtual_mic\n");
}

TEST_F(PipewireAlone, TheRouteWordFollowsTheDefaultOutputsBus) {
  struct Case {
    const char* name;
    const char* description;
    const char* properties;
    const char* word;
  };
  const Case cases[] = {
      {"usb_out", "USB Headset", "device.bus=usb", "usb"},
      {"bt_out", "BT Headphones", "device.bus=bluetooth device.api=bluez5 device.form-factor=headphone", "bluetooth"},
      {"plain_out", "Plain Output", "", "unknown"},
  };
  EXPECT_EQ(run({"--route"}), "unknown\n") << "sandbox_out is a virtual output";
  for (const Case& c : cases) {
    addOutput(c.name, c.description, c.properties);
    makeDefaultOutput(c.name);
    EXPECT_EQ(run({"--route"}), std::string(c.word) + "\n") << c.name;
  }
  // Outputs are no inputs.
  EXPECT_EQ(run({"--list"}), "Virtual Microphone\tvirtual_mic\n");
}

// The same bodies run on a PipeWire with a pulse server: what the programs
// do there is what they must do without one.
class PipewireAloneCapture : public PipewireGraph {
 protected:
  void SetUp() override {
    PipewireGraph::SetUp();
    if (server && server->kind() == ServerKind::pulseaudio) GTEST_SKIP() << "needs PipeWire";
  }
};

constexpr double outputTone = 440;  // into sandbox_out, the default output
constexpr double micTone = 1000;    // into mic_feed, heard through virtual_mic

// A tone on both channels of a sink, until the player goes.
std::unique_ptr<TonePlayer> playing(const fixture::PrivateServer& server, const std::string& sink, double frequency) {
  auto player = std::make_unique<TonePlayer>(server, sink, std::vector<fixture::ToneChannel>{{frequency, 0.5}, {frequency, 0.5}});
  player->start();
  return player;
}

// The lines of a healthy start: oskelt's two in either order, pindrel's in order.
struct StartLines {
  std::vector<std::string> lines;
  bool anyOrder;
};
const StartLines oskeltLines{{runs::oskeltStartLine(), runs::oskeltFormatLine()}, true};
const StartLines pindrelLines{{runs::pindrelStartLine}, false};

void expectStartLines(const fixture::ChildProcess& child, const StartLines& expected) {
  if (expected.anyOrder) {
    EXPECT_THAT(lines(child.stderrText()), UnorderedElementsAreArray(expected.lines));
  } else {
    EXPECT_THAT(lines(child.stderrText()), ElementsAreArray(expected.lines));
  }
}

TEST_F(PipewireAloneCapture, EachProgramRecordsItsSourceAt16kHzMono) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    double tone;     // what the source hears
    double foreign;  // what plays elsewhere, never to be heard
    double level, tolerance;
    std::size_t block;  // every write a whole number of these bytes
    StartLines start;
  };
  const Case cases[] = {
      // The server mixes the stereo output down to the one channel asked for.
      {"oskelt", OSKELT_PATH, {}, outputTone, micTone, 0.5, 0.05, 2, oskeltLines},
      {"pindrel", PINDREL_PATH, {}, micTone, outputTone, 0.5, 0.1, 3200, pindrelLines},
      {"pindrel --uid virtual_mic", PINDREL_PATH, {"--uid", "virtual_mic"}, micTone, outputTone, 0.5, 0.1, 3200,
       {{"[pindrel] 使用设备 virtual_mic", runs::pindrelStartLine}, false}},
  };
  const auto played = playing(*server, "sandbox_out", outputTone);
  const auto spoken = playing(*server, "mic_feed", micTone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = runs::start(c.program, c.args, server->env());
    if (!child->waitStdoutBytes(3200, 20s)) {
      ADD_FAILURE() << "no PCM: " << child->stderrText();
      continue;
    }
    const std::size_t before = child->stdoutSize();
    const auto t0 = fixture::Clock::now();
    const auto samples = runs::samplesOfTone(*child, 16000, c.tone, 3000ms);
    const double seconds = std::chrono::duration<double>(fixture::Clock::now() - t0).count();

    EXPECT_NEAR(fixture::dominantFrequency(samples, 16000), c.tone, 3)
        << runs::heard(samples, 16000) << "; the graph:\n" << server->graph();
    EXPECT_NEAR(fixture::wholeTone(samples, 16000, c.tone).amplitude, c.level, c.tolerance);
    EXPECT_LT(fixture::toneAmplitude(samples, 16000, c.foreign), 0.02);
    EXPECT_NEAR(static_cast<double>(child->stdoutSize() - before) / seconds, 32000, 32000 * 0.1);
    for (const fixture::Chunk& chunk : child->stdoutChunks()) EXPECT_EQ(chunk.bytes.size() % c.block, 0u);
    expectStartLines(*child, c.start);
  }
}

// A device UID names an input: an output, its monitor or a name the graph
// does not hold is refused alike.
TEST_F(PipewireAloneCapture, AnUidThatIsNoInputIsRefusedWithStatusTwo) {
  for (const char* uid : {"no_such_device", "", "sandbox_out", "mic_feed", "sandbox_out.monitor"}) {
    auto child = runs::start(PINDREL_PATH, {"--uid", uid}, server->env());
    EXPECT_TRUE(child->waitExit(30s).exitedWith(2)) << uid << ": " << child->stderrText();
    EXPECT_EQ(child->stderrText(), "[pindrel] 设置设备失败 -5\n") << uid;
    EXPECT_EQ(child->stdoutSize(), 0u) << uid;
  }
}

TEST_F(PipewireAloneCapture, ACaptureEndsAsItsParentEndsIt) {
  struct Case {
    const char* name;
    const char* program;
    bool parentGoes;  // else SIGTERM
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"oskelt, the parent goes", OSKELT_PATH, true, {oskeltLines.lines[0], oskeltLines.lines[1], runs::parentGoneLine}},
      {"oskelt, SIGTERM", OSKELT_PATH, false, oskeltLines.lines},
      {"pindrel, SIGTERM", PINDREL_PATH, false, pindrelLines.lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::ChildOptions options;
    if (c.parentGoes) options.intermediate = fixture::IntermediateParent{};
    auto child = runs::start(c.program, {}, server->env(), options);
    if (!child->waitStdoutBytes(3200, 20s)) {
      ADD_FAILURE() << "no PCM: " << child->stderrText();
      continue;
    }
    const auto ended = fixture::Clock::now();
    if (c.parentGoes) {
      child->releaseIntermediate();
    } else {
      child->signal(SIGTERM);
    }
    const fixture::ExitResult result = child->waitExit(20s);
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    EXPECT_LT(std::chrono::duration<double>(fixture::Clock::now() - ended).count(), 5.0);
    EXPECT_THAT(lines(child->stderrText()), UnorderedElementsAreArray(c.lines));
  }
}

TEST_F(PipewireAloneCapture, OskeltFollowsANewOutputMadeTheDefault) {
  addOutput("second_out", "Second Output", "");
  auto first = playing(*server, "sandbox_out", outputTone);
  auto child = runs::start(OSKELT_PATH, {}, server->env());
  ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
  const auto before = runs::samplesOfTone(*child, 16000, outputTone, 1000ms);
  EXPECT_NEAR(fixture::dominantFrequency(before, 16000), outputTone, 3) << runs::heard(before, 16000);

  // Only the new default plays from here on: a capture left on the old
  // output would hear silence.
  first.reset();
  const auto second = playing(*server, "second_out", 660);
  makeDefaultOutput("second_out");
  const auto after = runs::settledSamples(*child, 1000ms, 1000ms);
  const std::string graph = server->graph();
  EXPECT_NEAR(fixture::dominantFrequency(after, 16000), 660, 3)
      << runs::heard(after, 16000) << "; oskelt's stderr:\n" << child->stderrText() << "the graph after the switch:\n"
      << graph;
  EXPECT_GT(fixture::wholeTone(after, 16000, 660).amplitude, 0.3);

  // One stream throughout, its bytes tied to the clock and written without
  // a long wait.
  child->readStdoutFor(2000ms);
  const fixture::Pace pace = fixture::paceUntil(child->stdoutChunks(), fixture::Clock::now());
  EXPECT_NEAR(pace.ofClock(16000), 1.0, 0.02) << pace.bytes << " bytes over " << pace.seconds << " s";
  EXPECT_LE(pace.longestGap, 250ms);
  EXPECT_THAT(lines(child->stderrText()), UnorderedElementsAreArray(oskeltLines.lines));
}

// The server is stopped, as an update does, and started again in the same
// directory: both captures go on, zeros standing in while it is gone, and
// hear the restarted server's devices.
TEST_F(PipewireAloneCapture, CapturesOutliveARestartedServer) {
  struct Capture {
    const char* name;
    const char* path;
    bool oskelt;
    const char* sink;  // what the capture hears is played into it
    double tone;
    double bufferSeconds;
    std::chrono::milliseconds longestGap;
    std::unique_ptr<fixture::ChildProcess> child = nullptr;
    std::unique_ptr<TonePlayer> player = nullptr;
  };
  Capture captures[] = {{"oskelt", OSKELT_PATH, true, "sandbox_out", outputTone, 0.010, 250ms},
                        {"pindrel", PINDREL_PATH, false, "mic_feed", micTone, 0.100, 350ms}};
  for (Capture& c : captures) {
    c.player = playing(*server, c.sink, c.tone);
    c.child = runs::start(c.path, {}, server->env());
  }
  for (Capture& c : captures) {
    ASSERT_FALSE(runs::samplesOfTone(*c.child, 16000, c.tone, 500ms).empty()) << c.name << c.child->stderrText();
  }

  // The players first: one that the server's end stopped would count as a failure.
  for (Capture& c : captures) c.player.reset();
  server->stop();
  const auto stopped = fixture::Clock::now();
  std::this_thread::sleep_for(1s);
  for (Capture& c : captures) EXPECT_FALSE(c.child->exited()) << c.name << " ended with the server";
  server->startAgain();
  for (Capture& c : captures) c.player = playing(*server, c.sink, c.tone);
  for (Capture& c : captures) {
    const auto again = runs::samplesOfTone(*c.child, 16000, c.tone, 1000ms);
    EXPECT_NEAR(fixture::dominantFrequency(again, 16000), c.tone, 3)
        << c.name << " after the restart: " << runs::heard(again, 16000) << "; stderr:\n"
        << c.child->stderrText() << "the graph:\n" << server->graph();
  }
  const auto end = fixture::Clock::now();

  for (Capture& c : captures) {
    SCOPED_TRACE(c.name);
    c.child->signal(SIGTERM);
    EXPECT_TRUE(c.child->waitExit(10s).exitedWith(0));
    const auto said = lines(c.child->stderrText());
    if (c.oskelt) {
      EXPECT_THAT(said, UnorderedElementsAreArray(oskeltLines.lines));
    } else {
      ASSERT_FALSE(said.empty());
      EXPECT_EQ(said.back(), runs::pindrelStartLine);
    }
    const std::vector<fixture::Chunk> chunks = c.child->stdoutChunks();
    const fixture::Pace pace = fixture::paceUntil(chunks, end);
    EXPECT_NEAR(pace.ofClock(16000), 1.0, 0.02 + c.bufferSeconds / pace.seconds)
        << pace.bytes << " bytes over " << pace.seconds << " s";
    EXPECT_LE(pace.longestGap, c.longestGap)
        << std::chrono::duration_cast<std::chrono::milliseconds>(pace.longestGap).count() << " ms";
    const auto gone = fixture::arrivedBetween(chunks, stopped + 300ms, stopped + 900ms);
    EXPECT_GT(gone.size(), 1600u);
    EXPECT_EQ(fixture::rms(gone), 0.0) << "while the server was gone";
  }
}

}  // namespace
