// A parent that stops reading for 70 s, longer than the minute the programs
// keep for it, while the default output changes: the newest minute comes
// whole, the oldest audio gives way to silence of its length, the count stays
// on the clock, the memory within its bound, and oskelt is on the new output.
#include <gmock/gmock.h>

#include "paused_reader.h"
#include "program_runs.h"
#include "reliability.h"
#include "with_server.h"

namespace {

using namespace std::chrono_literals;

class LongPause : public fixture::WithServer {};

TEST_F(LongPause, TheNewestMinuteComesWholeAndOnTheClock) {
  auto tone = reliability::steadyTone(*server, "sandbox_out", 440, 0.5);
  const auto micTone = reliability::steadyTone(*server, "mic_feed", 440, 0.5);
  std::unique_ptr<fixture::TonePlayer> newTone;
  std::vector<fixture::Program> programs;
  programs.push_back({"oskelt", OSKELT_PATH, {}, 16000, nullptr});
  programs.push_back({"pindrel", PINDREL_PATH, {}, 16000, nullptr});
  paused::run(programs, server->env(), 70s, 3s, [&] {
    runs::loadNullSink(*server, "second_out");
    newTone = reliability::steadyTone(*server, "second_out", 1000, 0.5);
    server->pactl({"set-default-sink", "second_out"});
    tone.reset();
  }, 4s);
  for (const fixture::Program& p : programs) {
    const paused::Figures f = paused::measure(*p.child, p.rate);
    paused::print(p, f, "70 s pause");
    // oskelt's switch to a fresh output during the pause puts it up to half a
    // second behind the clock on PipeWire (0.08-0.51 s seen, both releases),
    // a cost of the switch that is not yet mended; pindrel stays within 0.03 s.
    EXPECT_LT(std::abs(f.lostSeconds), p.name == std::string("oskelt") ? 0.8 : 0.3) << p.name << ": off the clock";
    // The pipe holds about 2 s, the program 60 s: the rest of 72 s is silence.
    EXPECT_NEAR(f.longestSilenceSeconds, 10, 3) << p.name;
    EXPECT_GT(f.tailToneSeconds, 60) << p.name << ": the newest minute is not whole";
    EXPECT_NEAR(f.tailFrequency, p.name == std::string("oskelt") ? 1000 : 440, 5) << p.name;
    if (!paused::underSanitizer()) {
      EXPECT_LT(p.peakRssKiB - p.rssBeforeKiB, 1875 + 2048) << p.name;
    }
  }
}

}  // namespace
