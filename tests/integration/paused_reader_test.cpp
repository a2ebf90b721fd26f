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
  std::vector<paused::Program> programs;
  programs.push_back({"oskelt", OSKELT_PATH, {}, 16000, nullptr});
  programs.push_back({"pindrel", PINDREL_PATH, {}, 16000, nullptr});
  paused::run(programs, server->env(), 20s, 0s, nullptr, 4s);
  for (const paused::Program& p : programs) {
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

}  // namespace
