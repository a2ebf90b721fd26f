// Which back end serves: the first of PipeWire and the pulse protocol that
// can, PipeWire only where it carries the audio, or the one the
// environment forces.
#include <gtest/gtest.h>

#include <string>

#include "platform/server_choice.h"

namespace {

using audio::AudioPath;

// Apart from its name, one of these differs from another only in whether snapshot() lists a sink.
// The locks do nothing and record() always fails, so a case can exercise the choice of server but
// no recording.
struct FakeServer final : audio::AudioServer {
  FakeServer(std::string serverName, bool withDevices) : name(std::move(serverName)), devices(withDevices) {}
  void lock() override {}
  void unlock() override {}
  Result<audio::ServerSnapshot, Failure> snapshot() override {
    audio::ServerSnapshot snapshot;
    if (devices) snapshot.sinks.push_back(audio::SinkEntry{});
    return Result<audio::ServerSnapshot, Failure>::success(snapshot);
  }
  Result<std::unique_ptr<audio::Recording>, Failure> record(const audio::RecordRequest&, audio::SourceChoice,
                                                            audio::Recording::Client&, const std::string&) override {
    return Failure{19, "not recorded here"};
  }
  const std::string name;
  const bool devices;
};

// What each back end finds on the machine of a case, and which it opened.
struct Machine {
  // With absent the opener fails, with empty it opens a server whose snapshot has no sinks, and
  // with carrying one that lists a single sink.
  enum class PipeWire { absent, empty, carrying } pipewire = PipeWire::absent;
  bool pulse = false;
};
Machine machine;
// Each opener appends its name and a space, so "pipewire pulse " shows that both were tried, once
// each and in that order.
std::string opened;

using Opened = Result<std::shared_ptr<audio::AudioServer>, Failure>;

Opened openPipeWire(const char*) {
  opened += "pipewire ";
  if (machine.pipewire == Machine::PipeWire::absent) return Failure{6, "no PipeWire"};
  return Opened::success(std::make_shared<FakeServer>("pipewire", machine.pipewire == Machine::PipeWire::carrying));
}

Opened openPulse(const char*) {
  opened += "pulse ";
  if (!machine.pulse) return Failure{6, "Connection refused"};
  return Opened::success(std::make_shared<FakeServer>("pulse", true));
}

TEST(ServerChoice, TheFirstBackEndThatCanServeTakesEverything) {
  using PW = Machine::PipeWire;
  struct Case {
    const char* what;
    AudioPath path;
    Machine machine;
    const char* chosen;  // "" for none
    const char* opened;
  };
  // The fourth row, traced: PipeWire opens but lists no sink, so pulse is tried as well; pulse
  // fails with code 6, and the PipeWire without devices is chosen after all.
  const Case cases[] = {
      {"PipeWire that carries the audio", AudioPath::automatic, {PW::carrying, true}, "pipewire", "pipewire "},
      {"PipeWire that only shares screens beside PulseAudio", AudioPath::automatic, {PW::empty, true}, "pulse",
       "pipewire pulse "},
      {"no libpipewire or no PipeWire socket", AudioPath::automatic, {PW::absent, true}, "pulse", "pipewire pulse "},
      {"a PipeWire with no devices yet and no pulse server", AudioPath::automatic, {PW::empty, false}, "pipewire",
       "pipewire pulse "},
      {"no server at all", AudioPath::automatic, {PW::absent, false}, "", "pipewire pulse "},
      {"the pulse protocol forced", AudioPath::pulse, {PW::carrying, true}, "pulse", "pulse "},
      {"PipeWire forced, where it is", AudioPath::pipewire, {PW::empty, true}, "pipewire", "pipewire "},
      {"PipeWire forced, where it is not", AudioPath::pipewire, {PW::absent, true}, "", "pipewire "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The openers are passed only a const char*, so the case reaches them through these globals,
    // which must be set before openChosenServer runs.
    machine = c.machine;
    opened.clear();
    const Opened server = audio::openChosenServer(c.path, audio::BackEnds{openPipeWire, openPulse}, "test");
    // The cast holds because both openers make nothing but FakeServer. value() is reached only on
    // success; a failure gives the empty name that a chosen of "" stands for.
    EXPECT_EQ(server.ok() ? static_cast<FakeServer&>(*server.value()).name : std::string(), c.chosen);
    EXPECT_EQ(opened, c.opened);
    if (!server.ok()) {
      EXPECT_EQ(server.error().code, 6);
    }
  }
  // A default Machine has neither server. Both openers then fail with code 6, so only the text
  // tells whose error came back.
  machine = {};
  opened.clear();
  const Opened none = audio::openChosenServer(AudioPath::automatic, audio::BackEnds{openPipeWire, openPulse}, "test");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "Connection refused") << "where both were tried, the pulse protocol's reason";
}

}  // namespace
