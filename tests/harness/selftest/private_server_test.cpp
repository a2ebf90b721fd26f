// PrivateServer and TonePlayer against a real private audio server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "clean_process.h"
#include "pactl_output.h"
#include "pcm_analysis.h"
#include "pipewire_output.h"
#include "private_server.h"
#include "recorder.h"
#include "tone.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::ChildProcess;
using fixture::CommandResult;
using fixture::ExitResult;
using fixture::PrivateServer;
using fixture::ServerKind;
using fixture::TonePlayer;
using fixture::processesLivingIn;
using fixture::tableColumn;

// Starts a private server for a test, plays tones into its sinks, records its sources and measures
// the samples, and also checks its start, death, restart and clean-up. The free helpers hide
// whether the server speaks the pulse protocol or is PipeWire alone, so that one test body serves
// each kind. The fixture owns the server and destroys it before the base class looks for leaks.
// Its start helpers return false once a test is skipped, and the test must then return at once.
constexpr int kRate = 16000;

// `length` of s16le at kRate from `source`, after dropping the first `settle`.
std::vector<std::int16_t> record(const PrivateServer& server, const std::string& source, int channels,
                                 std::chrono::milliseconds length, std::chrono::milliseconds settle = 300ms) {
  // Blocks until the recorder has delivered enough bytes, stops it with SIGTERM, and cuts the
  // settling time off the front. For two channels, 1000 ms and the default settle, that is (4800 +
  // 16000) frames of 4 bytes, or 83200 bytes.
  auto recorder = fixture::startRecorder(server, source, channels, kRate);
  auto frameBytes = static_cast<std::size_t>(2 * channels);
  auto framesFor = [](std::chrono::milliseconds ms) { return static_cast<std::size_t>(ms.count() * kRate / 1000); };
  std::size_t wanted = (framesFor(settle) + framesFor(length)) * frameBytes;
  // An ASSERT cannot be used in a function that returns a value, so after a timeout the code runs
  // on with whatever came.
  EXPECT_TRUE(recorder->waitStdoutBytes(wanted, 20s)) << "recorder on " << source << ": " << recorder->stderrText();
  recorder->signal(SIGTERM);
  recorder->waitExit(10s);
  auto samples = fixture::fromS16le(recorder->stdoutBytes());
  // Counted in samples, not frames or bytes: 300 ms of stereo is 9600. Both minimums keep the
  // iterators inside a recording that came out short, and the result is then short too, which is
  // why callers check its size.
  std::size_t skip = std::min(samples.size(), framesFor(settle) * static_cast<std::size_t>(channels));
  std::size_t take = std::min(samples.size() - skip, framesFor(length) * static_cast<std::size_t>(channels));
  return {samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.begin() + static_cast<std::ptrdiff_t>(skip + take)};
}

bool answers(const PrivateServer& server) {
  // Without a pulse server pactl has nothing to connect to, so pw-cli asks for object 0 instead.
  // Failure is a valid answer here, as after a kill.
  return server.kind() == ServerKind::pipewireAlone ? server.run("pw-cli", {"info", "0"}).ok()
                                                    : server.tryPactl({"info"}).ok();
}

// A null sink that the server's start did not make, as each kind makes its own.
void addNullSink(const PrivateServer& server, const std::string& name) {
  if (server.kind() == ServerKind::pipewireAlone) {
    // object.linger keeps the node alive after the pw-cli that created it disconnects; without it
    // the sink would vanish before a test could look for it.
    server.runChecked("pw-cli", {"create-node", "adapter",
                                 "{ factory.name=support.null-audio-sink node.name=" + name +
                                     " media.class=Audio/Sink object.linger=true audio.position=[FL,FR] }"});
  } else {
    server.pactl({"load-module", "module-null-sink", "sink_name=" + name});
  }
}

std::vector<std::string> sinkNames(const PrivateServer& server) {
  if (server.kind() != ServerKind::pipewireAlone) return tableColumn(server.pactl({"list", "short", "sinks"}), 1);
  std::vector<std::string> names;
  for (const auto& node : fixture::pwObjects(server.runChecked("pw-cli", {"ls", "Node"}))) {
    // The class must match exactly, which leaves out virtual_mic, an Audio/Source/Virtual.
    if (node.property("media.class") == "Audio/Sink") names.push_back(node.property("node.name"));
  }
  return names;
}

// With no newline in the text, find gives npos and substr returns the whole of it.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The default output and input by name, as the server reports them.
std::pair<std::string, std::string> defaults(const PrivateServer& server) {
  if (server.kind() != ServerKind::pipewireAlone) {
    // pactl ends the name with a newline, which has to go before names are compared.
    return {firstLine(server.pactl({"get-default-sink"})), firstLine(server.pactl({"get-default-source"}))};
  }
  const std::string metadata = server.runChecked("pw-metadata", {"-n", "default", "0"});
  return {fixture::metadataName(metadata, "default.audio.sink"), fixture::metadataName(metadata, "default.audio.source")};
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class PrivateServerTest : public selftest::CleanProcessTest {
 protected:
  void TearDown() override {
    // The server must go first: its processes and descriptors would otherwise still be there when
    // the base class counts them, as the member itself is destroyed only after TearDown.
    server_.reset();
    CleanProcessTest::TearDown();
  }
  bool startServer() {
    server_ = PrivateServer::startOrSkip();
    return server_ != nullptr;
  }
  // For the tests of what only a pulse server shows.
  bool startPulseServer() {
    if (!startServer()) return false;
    if (server_->kind() == ServerKind::pipewireAlone) {
      // GTEST_SKIP returns without a value, which a bool function does not allow, so it sits in a
      // lambda of its own. That leaves only the lambda; the false below is what tells the test to
      // return.
      [] { GTEST_SKIP() << "pactl needs a pulse server; pipewire-alone has none"; }();
      return false;
    }
    return true;
  }
  bool startPipewireAlone() {
    if (!startServer()) return false;
    if (server_->kind() != ServerKind::pipewireAlone) {
      [] { GTEST_SKIP() << "needs PipeWire with no pulse server (AUDIO_SERVER=pipewire-alone)"; }();
      return false;
    }
    return true;
  }

  std::unique_ptr<PrivateServer> server_;
};

TEST_F(PrivateServerTest, StartsWithTheSandboxObjectsAndDefaults) {
  if (!startPulseServer()) return;
  const PrivateServer& server = *server_;
  std::string info = server.pactl({"info"});
  // The address pactl reports must be the one under this server's directory, which shows that the
  // answer came from it and not from another server on the machine.
  EXPECT_NE(info.find("Server String: " + server.var("PULSE_SERVER")), std::string::npos) << info;
  EXPECT_EQ(server.var("PULSE_SERVER"), "unix:" + server.dir() + "/pulse/native");
  EXPECT_NE(info.find(server.kind() == fixture::ServerKind::pipewire ? "Server Name: PulseAudio (on PipeWire"
                                                                     : "Server Name: pulseaudio"),
            std::string::npos)
      << info;
  // The newline ends the match at the whole name, so a default of sandbox_out.monitor would not
  // pass.
  EXPECT_NE(info.find("Default Sink: sandbox_out\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Default Source: virtual_mic\n"), std::string::npos) << info;

  auto sinks = tableColumn(server.pactl({"list", "short", "sinks"}), 1);
  auto sources = tableColumn(server.pactl({"list", "short", "sources"}), 1);
  for (const char* sink : {"sandbox_out", "mic_feed"}) {
    EXPECT_NE(std::find(sinks.begin(), sinks.end(), sink), sinks.end()) << sink;
  }
  for (const char* source : {"sandbox_out.monitor", "mic_feed.monitor", "virtual_mic"}) {
    EXPECT_NE(std::find(sources.begin(), sources.end(), source), sources.end()) << source;
  }
  EXPECT_NE(server.pactl({"list", "sinks"}).find("Description: Sandbox Output\n"), std::string::npos);
  EXPECT_NE(server.pactl({"list", "sources"}).find("Description: Virtual Microphone\n"), std::string::npos);
}

// A benchmark's bare server: the same devices and none of the loopbacks that
// keep the fixture's PulseAudio monitors prompt, also once started again.
TEST_F(PrivateServerTest, BareServerHoldsTheDevicesAndNoLoopback) {
  try {
    // Built directly, since the flavour has to be passed in; a failed start then arrives as an
    // exception instead of a null pointer.
    server_ = std::make_unique<PrivateServer>(std::nullopt, fixture::ServerFlavour::bare);
  } catch (const fixture::ServerStartError& e) {
    // Skips only where the server is not installed and not required. Any other failed start falls
    // through to FAIL, and as both macros return, server_ is set from here on.
    if (e.notInstalled && !fixture::audioServerRequired()) GTEST_SKIP() << e.what();
    FAIL() << e.what();
  }
  // The loopbacks it leaves out are pulse modules: a PipeWire with no pulse
  // server has none either way.
  if (server_->kind() == ServerKind::pipewireAlone) GTEST_SKIP() << "no pulse modules without a pulse server";
  // The second round repeats the checks after a kill and a restart, to show that startAgain keeps
  // the bare flavour.
  for (const bool again : {false, true}) {
    if (again) {
      server_->kill();
      server_->startAgain();
    }
    const auto sources = tableColumn(server_->pactl({"list", "short", "sources"}), 1);
    for (const char* source : {"sandbox_out.monitor", "mic_feed.monitor", "virtual_mic"}) {
      EXPECT_NE(std::find(sources.begin(), sources.end(), source), sources.end()) << source << " again: " << again;
    }
    const auto modules = tableColumn(server_->pactl({"list", "short", "modules"}), 1);
    EXPECT_EQ(std::count(modules.begin(), modules.end(), "module-loopback"), 0) << "again: " << again;
    const CommandResult clean = server_->checkOnlyItsOwnDevices();
    EXPECT_TRUE(clean.ok()) << clean.err;
  }
}

TEST_F(PrivateServerTest, DeviceCheckNamesWhatItsStartDidNotCreate) {
  if (!startServer()) return;
  // Checked before the intruder is added, so that the failure further down can be put down to that
  // sink.
  CommandResult clean = server_->checkOnlyItsOwnDevices();
  EXPECT_TRUE(clean.ok()) << clean.err;
  addNullSink(*server_, "intruder");
  CommandResult dirty = server_->checkOnlyItsOwnDevices();
  EXPECT_EQ(dirty.status, 1);
  // On a pulse server a null sink brings a monitor source with it, so two devices are named;
  // PipeWire alone shows a single node.
  const std::string named = server_->kind() == ServerKind::pipewireAlone ? "node intruder (Audio/Sink)"
                                                                         : "sink intruder source intruder.monitor";
  EXPECT_NE(dirty.err.find("holds devices it did not create: " + named), std::string::npos) << dirty.err;
}

// These tests record both channels: how a server mixes stereo to mono changed
// between versions (PipeWire 0.3 added the channels at -3 dB each, 1.x averages
// them), and the harness's own levels must not depend on that.
TEST_F(PrivateServerTest, ToneReachesItsOwnPathAndNoOther) {
  if (!startServer()) return;
  struct Route {
    std::string sink, source, otherSource;
  };
  for (const auto& r : {Route{"sandbox_out", "sandbox_out.monitor", "virtual_mic"},
                        Route{"mic_feed", "virtual_mic", "sandbox_out.monitor"}}) {
    SCOPED_TRACE(r.sink + " -> " + r.source);
    TonePlayer tone(*server_, r.sink, {{440.0, 0.5}, {440.0, 0.5}});
    tone.start();
    std::vector<std::int16_t> other;
    // The other source is recorded while the tone is playing, in a thread because record blocks.
    // The join comes before the first ASSERT: returning with the thread still joinable would end
    // the process.
    std::thread otherRecorder([&] { other = record(*server_, r.otherSource, 2, 1000ms); });
    auto stereo = record(*server_, r.source, 2, 1000ms);
    otherRecorder.join();
    ASSERT_EQ(stereo.size(), static_cast<std::size_t>(2 * kRate));
    for (int channel : {0, 1}) {
      auto heard = fixture::channelOf(stereo, channel, 2);
      EXPECT_NEAR(fixture::dominantFrequency(heard, kRate), 440.0, 2.0) << "channel " << channel;
      EXPECT_NEAR(fixture::toneAmplitude(heard, kRate, 440.0), 0.5, 0.05) << "channel " << channel;
    }
    // One second of stereo at 16000 Hz is 32000 samples. Without this check an empty recording
    // could pass for silence.
    ASSERT_EQ(other.size(), static_cast<std::size_t>(2 * kRate));
    EXPECT_LT(fixture::rms(other), 0.001);
  }
}

TEST_F(PrivateServerTest, ChannelsCarryTheirOwnTone) {
  if (!startServer()) return;
  // Each channel has its own frequency and level, so that swapped or mixed channels show up in the
  // checks for the other channel's tone.
  TonePlayer tone(*server_, "sandbox_out", {{440.0, 0.5}, {1000.0, 0.25}});
  tone.start();
  auto stereo = record(*server_, "sandbox_out.monitor", 2, 1000ms);
  auto left = fixture::channelOf(stereo, 0, 2);
  auto right = fixture::channelOf(stereo, 1, 2);
  EXPECT_NEAR(fixture::dominantFrequency(left, kRate), 440.0, 2.0);
  EXPECT_NEAR(fixture::toneAmplitude(left, kRate, 440.0), 0.5, 0.05);
  EXPECT_LT(fixture::toneAmplitude(left, kRate, 1000.0), 0.01);
  EXPECT_NEAR(fixture::dominantFrequency(right, kRate), 1000.0, 2.0);
  EXPECT_NEAR(fixture::toneAmplitude(right, kRate, 1000.0), 0.25, 0.025);
  EXPECT_LT(fixture::toneAmplitude(right, kRate, 440.0), 0.01);
}

TEST_F(PrivateServerTest, BurstPlaysThenFallsSilent) {
  if (!startServer()) return;
  TonePlayer burst(*server_, "sandbox_out", {{660.0, 0.4}, {660.0, 0.4}});
  std::vector<std::int16_t> heard;
  // No settling time is dropped, so the 2500 ms hold the burst, which is started about 300 ms
  // after the thread.
  std::thread recorder([&] { heard = fixture::channelOf(record(*server_, "sandbox_out.monitor", 2, 2500ms, 0ms), 0, 2); });
  std::this_thread::sleep_for(300ms);
  burst.playFor(500ms);
  // An EXPECT, since an ASSERT would return before the join.
  EXPECT_TRUE(burst.waitDone(10s));
  recorder.join();
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(kRate * 5 / 2));
  // Where the burst sits depends on start-up latency; it must be there, and the tail silent.
  std::size_t window = kRate / 10;
  // Counts windows of 1600 samples, 100 ms each, in which the tone exceeds 0.3 of its nominal 0.4.
  // A 500 ms burst fills five when aligned with them, or four whole ones and parts of two others,
  // so the bounds of 3 and 6 leave some slack.
  std::size_t loudWindows = 0;
  for (std::size_t at = 0; at + window <= heard.size(); at += window) {
    std::span<const std::int16_t> part(heard.data() + at, window);
    if (fixture::toneAmplitude(part, kRate, 660.0) > 0.3) ++loudWindows;
  }
  EXPECT_GE(loudWindows, 3u);
  EXPECT_LE(loudWindows, 6u);
  // The last 8000 samples, from 2.0 s to 2.5 s.
  std::span<const std::int16_t> tail(heard.data() + heard.size() - kRate / 2, kRate / 2);
  EXPECT_LT(fixture::rms(tail), 0.001);
}

TEST_F(PrivateServerTest, KillEndsTheServerAtOnce) {
  if (!startServer()) return;
  auto pids = server_->serverPids();
  // Finding no processes after the kill proves something only if there were some before.
  ASSERT_FALSE(pids.empty());
  auto recorder = fixture::startRecorder(*server_, "virtual_mic", 2, 44100);
  // Waits until sound is flowing, so that the kill hits a recorder that is connected and not one
  // still starting.
  ASSERT_TRUE(recorder->waitStdoutBytes(1000, 10s)) << recorder->stderrText();
  server_->kill();
  EXPECT_FALSE(recorder->waitExit(10s).exitedWith(0)) << "a recorder must notice its server's death";
  EXPECT_FALSE(answers(*server_));
  EXPECT_TRUE(server_->serverPids().empty());
  EXPECT_EQ(processesLivingIn(server_->dir()), std::vector<pid_t>{});
}

TEST_F(PrivateServerTest, StopLeavesNothingBehind) {
  if (!startServer()) return;
  // Copied now, because the directory is looked up again after the server object is gone.
  std::string dir = server_->dir();
  auto pids = server_->serverPids();
  // pipewire, wireplumber and, where there is one, the pulse server.
  const std::size_t processes = server_->kind() == ServerKind::pipewire        ? 3u
                                : server_->kind() == ServerKind::pipewireAlone ? 2u
                                                                               : 1u;
  EXPECT_EQ(pids.size(), processes);
  // Both lists are sorted so that only their contents are compared. Equality means that no process
  // lives in the directory beyond those the server reports.
  std::sort(pids.begin(), pids.end());
  auto living = processesLivingIn(dir);
  std::sort(living.begin(), living.end());
  EXPECT_EQ(living, pids);

  server_.reset();
  EXPECT_EQ(processesLivingIn(dir), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(PrivateServerTest, ServersInDifferentDirectoriesStayApart) {
  if (!startServer()) return;
  // A local, so it is destroyed at the end of the test body, before TearDown counts descriptors
  // and children.
  auto second = PrivateServer::startOrSkip();
  ASSERT_NE(second, nullptr);
  addNullSink(*second, "only_in_second");
  EXPECT_TRUE(holds(sinkNames(*second), "only_in_second"));
  EXPECT_FALSE(holds(sinkNames(*server_), "only_in_second"));
}

TEST_F(PrivateServerTest, AloneMakesPipewireNodesAndNoPulseSocket) {
  if (!startPipewireAlone()) return;
  const PrivateServer& server = *server_;
  struct Node {
    std::string name, mediaClass, description;
  };
  const auto nodes = fixture::pwObjects(server.runChecked("pw-cli", {"ls", "Node"}));
  for (const auto& expected : {Node{"sandbox_out", "Audio/Sink", "Sandbox Output"}, Node{"mic_feed", "Audio/Sink", "Mic Feed"},
                               Node{"virtual_mic", "Audio/Source/Virtual", "Virtual Microphone"}}) {
    SCOPED_TRACE(expected.name);
    const auto node = std::find_if(nodes.begin(), nodes.end(),
                                   [&](const fixture::PwObject& n) { return n.property("node.name") == expected.name; });
    // Has to stop the test on failure, as the iterator is dereferenced next.
    ASSERT_NE(node, nodes.end()) << server.graph();
    EXPECT_EQ(node->property("media.class"), expected.mediaClass);
    EXPECT_EQ(node->property("node.description"), expected.description);
  }
  EXPECT_EQ(defaults(server), std::make_pair(std::string("sandbox_out"), std::string("virtual_mic")));

  EXPECT_EQ(server.var("AUDIO_SERVER_KIND"), "pipewire-alone");
  EXPECT_EQ(server.var("PULSE_SERVER"), "unix:" + server.dir() + "/pulse/native");
  // PULSE_SERVER is set although nothing listens there: a pulse client is then refused, as pactl
  // is below, instead of looking for the machine's own server.
  EXPECT_FALSE(fs::exists(server.dir() + "/pulse/native"));
  const CommandResult pactl = server.tryPactl({"info"});
  EXPECT_FALSE(pactl.ok());
  EXPECT_NE(pactl.err.find("Connection refused"), std::string::npos) << pactl.err;

  // Read from the running server, it must agree with the installed one.
  const bool installedBefore1 = server.runChecked("pipewire", {"--version"}).find("libpipewire 0.") != std::string::npos;
  EXPECT_EQ(server.pipewireBefore1(), installedBefore1);
  const std::string graph = server.graph();
  EXPECT_NE(graph.find("sandbox_out [Audio/Sink] Sandbox Output"), std::string::npos) << graph;
  // Checks a link and not just the nodes: virtual_mic gets its left input from the monitor of
  // mic_feed.
  EXPECT_NE(graph.find("virtual_mic:input_FL\n  |<- mic_feed:monitor_FL"), std::string::npos) << graph;
}

TEST_F(PrivateServerTest, StartAgainBringsTheObjectsBack) {
  if (!startServer()) return;
  server_->kill();
  server_->startAgain();
  ASSERT_FALSE(server_->serverPids().empty());
  const auto sinks = sinkNames(*server_);
  EXPECT_TRUE(holds(sinks, "sandbox_out"));
  EXPECT_TRUE(holds(sinks, "mic_feed"));
  EXPECT_EQ(defaults(*server_), std::make_pair(std::string("sandbox_out"), std::string("virtual_mic")));
  // Playing into mic_feed and listening on virtual_mic shows that the connection between them came
  // back too, which the names alone would not.
  TonePlayer tone(*server_, "mic_feed", {{1000.0, 0.5}, {1000.0, 0.5}});
  tone.start();
  auto heard = fixture::channelOf(record(*server_, "virtual_mic", 2, 500ms), 0, 2);
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(kRate / 2));
  EXPECT_NEAR(fixture::dominantFrequency(heard, kRate), 1000.0, 2.0);
  EXPECT_NEAR(fixture::toneAmplitude(heard, kRate, 1000.0), 0.5, 0.05);
}

TEST_F(PrivateServerTest, NoServerEnvironmentReachesNothing) {
  // A live server next to it must not be found by accident.
  if (!startServer()) return;
  ChildProcess pactl("pactl", {"info"}, fixture::noServerEnv());
  ExitResult result = pactl.waitExit(20s);
  // pactl must end by itself with an error; being killed by a signal or running into the timeout
  // does not count as finding no server.
  EXPECT_EQ(result.kind, ExitResult::Kind::exited) << result.describe();
  EXPECT_NE(result.code, 0);
  EXPECT_NE(pactl.stderrText().find("Connection"), std::string::npos) << pactl.stderrText();
}

}  // namespace
