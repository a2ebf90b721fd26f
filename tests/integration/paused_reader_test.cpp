// A parent that stops reading for 20 s while a tone plays: neither program
// loses a sample, and the memory they take for it stays within its bound.
#include <gmock/gmock.h>

#include "paused_reader.h"
#include "program_runs.h"
#include "with_server.h"
#include "tone.h"

namespace {

using namespace std::chrono_literals;

class PausedReader : public fixture::WithServer {};

TEST_F(PausedReader, APauseOfTwentySecondsLosesNothing) {
  const auto tone = std::make_unique<fixture::TonePlayer>(
      *server, "sandbox_out", std::vector<fixture::ToneChannel>{{440, 0.5}, {440, 0.5}}, 48000, fixture::kSteadyLatency);
  const auto micTone = std::make_unique<fixture::TonePlayer>(
      *server, "mic_feed", std::vector<fixture::ToneChannel>{{440, 0.5}, {440, 0.5}}, 48000, fixture::kSteadyLatency);
  tone->start();
  micTone->start();
  std::vector<fixture::Program> programs;
  programs.push_back({"oskelt", OSKELT_PATH, {}, 16000, nullptr});
  programs.push_back({"pindrel", PINDREL_PATH, {}, 16000, nullptr});
  paused::run(programs, server->env(), 20s, 0s, nullptr, 4s);
  for (const fixture::Program& p : programs) {
    const paused::Figures f = paused::measure(*p.child, p.rate);
    paused::print(p, f, "20 s pause");
    // Before, oskelt kept 7 of 25 s on PipeWire and 12 on PulseAudio.
    EXPECT_LT(std::abs(f.lostSeconds), 0.3) << p.name;
    EXPECT_LT(f.longestSilenceSeconds, 0.1) << p.name << ": a hole in the tone";
    EXPECT_NEAR(f.tailFrequency, 440, 5) << p.name;
    // A minute of 16 kHz s16 is 1875 KiB; the rest is slack for the allocator.
    if (!paused::underSanitizer()) {
      EXPECT_LT(p.peakRssKiB - p.rssBeforeKiB, 1875 + 2048) << p.name;
    }
  }
}

// The server restarts 3 s into the pause, as after an update: both programs
// go on counting the clock with silence, reconnect, and the tone that plays
// again after the restart is there when the parent reads on.
TEST_F(PausedReader, AServerRestartDuringThePauseComesBackOnTheClock) {
  const auto play = [&](const char* sink) {
    auto player = std::make_unique<fixture::TonePlayer>(
        *server, sink, std::vector<fixture::ToneChannel>{{440, 0.5}, {440, 0.5}}, 48000, fixture::kSteadyLatency);
    player->start();
    return player;
  };
  auto tone = play("sandbox_out");
  auto micTone = play("mic_feed");
  std::vector<fixture::Program> programs;
  programs.push_back({"oskelt", OSKELT_PATH, {}, 16000, nullptr});
  programs.push_back({"pindrel", PINDREL_PATH, {}, 16000, nullptr});
  std::string streams;
  paused::run(programs, server->env(), 20s, 3s, [&] {
    tone.reset();
    micTone.reset();
    server->kill();
    server->startAgain();
    tone = play("sandbox_out");
    micTone = play("mic_feed");
  }, 4s, [&] {
    // Who plays and records into what, should the tone be missing: the
    // players' streams as much as the programs'.
    streams = server->pactl({"list", "short", "sink-inputs"}) + server->pactl({"list", "short", "source-outputs"});
  });
  for (const fixture::Program& p : programs) {
    const paused::Figures f = paused::measure(*p.child, p.rate);
    paused::print(p, f, "20 s pause, server restarted in it");
    EXPECT_LT(std::abs(f.lostSeconds), 0.3) << p.name << ": off the clock";
    // Silence stands in from the server's end until the new player is heard.
    EXPECT_GT(f.longestSilenceSeconds, 0.1) << p.name << ": no break where the server was gone";
    EXPECT_LT(f.longestSilenceSeconds, 6) << p.name;
    EXPECT_GT(f.tailToneSeconds, 14) << p.name << ": the tone after the restart is not whole; its stderr:\n"
                                     << p.child->stderrText() << "the server's streams at the end:\n" << streams;
    EXPECT_NEAR(f.tailFrequency, 440, 5) << p.name;
    if (!paused::underSanitizer()) {
      EXPECT_LT(p.peakRssKiB - p.rssBeforeKiB, 1875 + 2048) << p.name;
    }
  }
}

}  // namespace
