// Which stream a capture records with: PipeWire's own where PipeWire carries
// the audio, the pulse protocol's anywhere else, and the one the environment
// forces. pipewire-pulse lists both kinds among its source outputs, and marks
// its own with client.api.
#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "environment.h"
#include "pactl_output.h"
#include "proc_info.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::ServerKind;
using fixture::TonePlayer;
using fixture::withVariable;
using runs::lines;
using ::testing::UnorderedElementsAreArray;

enum class Api { none, pulse, pipewire };

// The server's source output of the program named `name`; none when it has none.
std::optional<fixture::PactlObject> sourceOutputOf(const fixture::PrivateServer& server, const std::string& name) {
  for (const fixture::PactlObject& output : fixture::pactlObjects(server.pactl({"list", "source-outputs"}))) {
    if (output.property("node.name") == name || output.property("application.name") == name) return output;
  }
  return std::nullopt;
}

// How the server sees the stream of the program named `name`.
Api streamApi(const fixture::PrivateServer& server, const std::string& name) {
  const auto output = sourceOutputOf(server, name);
  if (!output) return Api::none;
  return output->property("client.api") == "pipewire-pulse" || server.kind() == ServerKind::pulseaudio ? Api::pulse
                                                                                                       : Api::pipewire;
}

std::string apiName(Api api) {
  return api == Api::pulse ? "pulse" : api == Api::pipewire ? "pipewire" : "none";
}

// The program records the tone of `frequency` through `expected`, writes
// its usual lines, and ends with status 0 on SIGTERM. `loadsPipeWire`, when
// given: whether libpipewire is in the process by then.
void expectRecordsThrough(const fixture::PrivateServer& server, const char* program,
                          const std::vector<std::string>& env, double frequency, Api expected,
                          std::optional<bool> loadsPipeWire = std::nullopt) {
  const std::string name = std::filesystem::path(program).filename();
  auto child = runs::start(program, {}, env);
  const auto samples = runs::samplesOfTone(*child, 16000, frequency, 500ms);
  EXPECT_NEAR(fixture::dominantFrequency(samples, 16000), frequency, 3) << runs::heard(samples, 16000);
  EXPECT_EQ(apiName(streamApi(server, name)), apiName(expected));
  if (loadsPipeWire) {
    EXPECT_EQ(fixture::mapsFile(child->pid(), "/libpipewire-0.3.so"), *loadsPipeWire);
  }
  child->signal(SIGTERM);
  EXPECT_TRUE(child->waitExit(10s).exitedWith(0)) << child->stderrText();
  const auto expectedLines = name == "oskelt"
                                 ? std::vector<std::string>{runs::oskeltStartLine(), runs::oskeltFormatLine()}
                                 : std::vector<std::string>{runs::pindrelStartLine};
  EXPECT_THAT(lines(child->stderrText()), UnorderedElementsAreArray(expectedLines));
}

class AudioPath : public runs::WithServer {};

TEST_F(AudioPath, OnPipeWireTheCaptureIsPipeWiresOwnWhereChosen) {
  if (server->kind() != ServerKind::pipewire) GTEST_SKIP() << "PipeWire's own streams need PipeWire";
  TonePlayer tone(*server, "sandbox_out", {{440, 0.5}, {440, 0.5}});
  TonePlayer mic(*server, "mic_feed", {{1000, 0.5}, {1000, 0.5}});
  tone.start();
  mic.start();
  // The pulse protocol's captures do not even load libpipewire.
  struct Case {
    const char* program;
    std::string path;  // OSKELT_PINDREL_AUDIO_PATH, empty for unset
    Api expected;
    double frequency;
  };
  const Case cases[] = {
      {OSKELT_PATH, "", Api::pipewire, 440},         {OSKELT_PATH, "auto", Api::pipewire, 440},
      {OSKELT_PATH, "pipewire", Api::pipewire, 440}, {OSKELT_PATH, "pulse", Api::pulse, 440},
      {OSKELT_PATH, "nonsense", Api::pipewire, 440}, {PINDREL_PATH, "", Api::pipewire, 1000},
      {PINDREL_PATH, "pulse", Api::pulse, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with the path \"" + c.path + "\"");
    expectRecordsThrough(*server, c.program, withVariable(server->env(), "OSKELT_PINDREL_AUDIO_PATH", c.path),
                         c.frequency, c.expected, c.expected == Api::pipewire);
  }
}

// A sandbox may hand the parent the pulse socket and not PipeWire's; a
// machine may have no libpipewire that serves.
TEST_F(AudioPath, APipeWireThatCannotServeLeavesThePulsePathWithNoNewLine) {
  if (server->kind() != ServerKind::pipewire) GTEST_SKIP() << "PipeWire's own streams need PipeWire";
  TonePlayer tone(*server, "sandbox_out", {{440, 0.5}, {440, 0.5}});
  tone.start();
  struct Case {
    const char* what;
    std::string variable;
    std::string value;
  };
  const Case cases[] = {
      {"no socket", "PIPEWIRE_REMOTE", server->dir() + "/no-such-socket"},
      {"a libpipewire without its functions", "LD_LIBRARY_PATH", HOLLOW_LIBPIPEWIRE_DIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The default path, as a parent that sets nothing gets it.
    const auto env = withVariable(withVariable(server->env(), "OSKELT_PINDREL_AUDIO_PATH", ""), c.variable, c.value);
    expectRecordsThrough(*server, OSKELT_PATH, env, 440, Api::pulse);
  }
}

// Ubuntu 22.04's arrangement: PulseAudio plays the sound, and a PipeWire
// beside it (for sharing screens) holds no audio node.
TEST_F(AudioPath, APulseAudioBesideAPipeWireWithoutAudioTakesThePulsePath) {
  if (server->kind() != ServerKind::pulseaudio) GTEST_SKIP() << "needs PulseAudio as the audio server";
  auto env = withVariable(server->env(), "OSKELT_PINDREL_AUDIO_PATH", "");
  fixture::ChildProcess pipewire("pipewire", {}, env);
  const std::string socket = server->var("XDG_RUNTIME_DIR") + "/pipewire-0";
  const auto deadline = fixture::Clock::now() + 20s;
  while (!std::filesystem::exists(socket) && fixture::Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(socket)) << "PipeWire's socket never came";
  ASSERT_TRUE(server->run("pw-cli", {"info", "0"}).ok()) << "PipeWire does not answer";

  TonePlayer tone(*server, "sandbox_out", {{440, 0.5}, {440, 0.5}});
  tone.start();
  expectRecordsThrough(*server, OSKELT_PATH, env, 440, Api::pulse);

  // Forced onto that PipeWire, which has no such output, the capture fails
  // as a refused recording does, and records nothing.
  auto forced = runs::start(OSKELT_PATH, {}, withVariable(env, "OSKELT_PINDREL_AUDIO_PATH", "pipewire"));
  const fixture::ExitResult end = forced->waitExit(20s);
  EXPECT_EQ(end.kind, fixture::ExitResult::Kind::exited) << forced->stderrText();
  EXPECT_NE(end.code, 0);
  EXPECT_EQ(forced->stdoutSize(), 0u);
  pipewire.signal(SIGTERM);
  pipewire.waitExit(10s);
}

}  // namespace

namespace {

// A user moves the capture's stream in a mixer (pavucontrol's "Recording"
// tab): onto a microphone for oskelt, onto an output's monitor for pindrel.
// The server may refuse or carry out the move; either way not one sample of
// the other source may come out, and the capture goes on with its own.
TEST_F(AudioPath, AStreamMovedByTheUserNeverRecordsTheOtherSource) {
  TonePlayer system(*server, "sandbox_out", {{440, 0.5}, {440, 0.5}});
  TonePlayer microphone(*server, "mic_feed", {{1000, 0.5}, {1000, 0.5}});
  system.start();
  microphone.start();
  struct Case {
    const char* program;
    double own;
    double other;
    std::string otherSource;
  };
  const Case cases[] = {
      {OSKELT_PATH, 440, 1000, "virtual_mic"},
      {PINDREL_PATH, 1000, 440, "sandbox_out.monitor"},
  };
  for (const Case& c : cases) {
    const std::string name = std::filesystem::path(c.program).filename();
    SCOPED_TRACE(name);
    auto child = runs::start(c.program, {}, server->env());
    ASSERT_FALSE(runs::samplesOfTone(*child, 16000, c.own, 200ms).empty()) << child->stderrText();
    const std::size_t from = (child->stdoutSize() + 1) & ~std::size_t{1};
    const auto output = sourceOutputOf(*server, name);
    ASSERT_TRUE(output.has_value());
    server->tryPactl({"move-source-output", output->index, c.otherSource});
    child->readStdoutFor(3s);
    const std::vector<std::uint8_t> bytes = child->stdoutBytes();
    const auto after = fixture::fromS16le(std::span(bytes).subspan(from));
    EXPECT_LT(fixture::longestSineRun(after, c.other, 16000), 24u) << runs::heard(after, 16000);
    // Its own source again by the last second.
    const std::size_t lastSecond = after.size() > 16000 ? after.size() - 16000 : 0;
    const std::span<const std::int16_t> tail(after.data() + lastSecond, after.size() - lastSecond);
    EXPECT_NEAR(fixture::dominantFrequency(tail, 16000), c.own, 3) << runs::heard({tail.begin(), tail.end()}, 16000);
    child->signal(SIGTERM);
    EXPECT_TRUE(child->waitExit(10s).exitedWith(0)) << child->stderrText();
  }
}

}  // namespace

namespace {

// Forced to PipeWire's own streams, a first stream that can never record
// ends oskelt with the step and PipeWire's reason, not a fixed code: here no
// session manager is left to link it. (pindrel starts on silence where it
// finds no input, as it does on any server.)
TEST_F(AudioPath, AForcedPipeWireStreamThatIsNeverLinkedEndsWithItsReason) {
  if (server->kind() != ServerKind::pipewire) GTEST_SKIP() << "needs PipeWire";
  std::ifstream pidFile(server->dir() + "/wireplumber.pid");
  pid_t wireplumber = 0;
  ASSERT_TRUE(pidFile >> wireplumber) << "no WirePlumber recorded in " << server->dir();
  ASSERT_EQ(::kill(wireplumber, SIGKILL), 0);
  auto child = runs::start(OSKELT_PATH, {}, withVariable(server->env(), "OSKELT_PINDREL_AUDIO_PATH", "pipewire"));
  const fixture::ExitResult result = child->waitExit(30s);
  EXPECT_TRUE(result.exitedWith(1)) << result.describe();
  EXPECT_EQ(child->stderrText(),
            "[oskelt] 错误: recording from sandbox_out.monitor failed: the session manager did not link the stream to "
            "sandbox_out\n");
}

}  // namespace
