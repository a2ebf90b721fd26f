#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock_keeper.h"

namespace {

using audio::ClockKeeper;
using audio::ClockRules;

// 1000 frames a second keeps the arithmetic readable: a frame a millisecond.
constexpr ClockRules rules{1000.0, 40'000};

// One event at a time in milliseconds: audio of `frames` arriving, a
// silence check (a stream there but slow, or a known break where no audio
// can come), a new stream's first audio, or the end of a delivery; what the
// keeper answers. A chunk's audio was taken in the milliseconds before it
// came: 10 frames at 0 ms cover -10 to 0.
constexpr int check = -1;
constexpr int delivered = -2;  // the answer is not used
constexpr int breakCheck = -3;
struct Event {
  int ms;
  int frames;  // check: a silence check
  int answer;  // frames skipped of the audio, or frames of silence
  bool newStream = false;  // the answer is the silence before the audio
};

struct Case {
  const char* what;
  std::vector<Event> events;
  int written;  // frames written in the end
};

TEST(ClockKeeper, StandsInForMissingAudioAndKeepsTheCountOnTheClock) {
  const Case cases[] = {
      {"steady audio is passed whole and no silence is due",
       {{0, 10, 0}, {10, 10, 0}, {20, 10, 0}, {30, check, 0}, {30, 10, 0}},
       40},
      {"no silence before the first frame, however long the wait",
       {{0, check, 0}, {5000, check, 0}, {5000, 10, 0}},
       10},
      {"a stall: silence for what lies beyond the slack, then for each tick",
       {{0, 10, 0}, {150, check, 110}, {200, check, 50}, {250, check, 50}},
       220},
      {"a known break: silence to the clock, no slack kept for late audio",
       {{0, 10, 0}, {150, breakCheck, 150}, {200, breakCheck, 50}},
       210},
      {"a first chunk that came as a batch does not hold back the silence of a break",
       {{0, 100, 0}, {100, breakCheck, 100}, {100, check, 0}},
       200},
      {"a batch taken before the clock began moves the clock, not the silence",
       {{0, 10, 0}, {10, 10, 0}, {20, 100, 0}, {120, breakCheck, 100}},
       220},
      {"a new stream's audio after a break filled to the clock passes whole within the slack",
       {{0, 10, 0}, {100, breakCheck, 100}, {150, breakCheck, 50}, {160, 20, 0, true}, {160, 20, 0}},
       180},
      {"audio running ahead (chunks, jitter) is never cut when no silence stood in",
       {{0, 10, 0}, {10, 300, 0}, {11, 300, 0}},
       610},
      {"late audio after silence is cut by what lies beyond the slack",
       {{0, 10, 0}, {150, check, 110}, {160, 100, 10}},
       210},
      {"no more is cut than the silence that stood in",
       {{0, 10, 0}, {150, check, 110}, {151, 2000, 110}},
       2010},
      {"a burst after a long gap is cut back to the clock, then passes",
       {{0, 10, 0}, {1000, check, 960}, {1010, 1000, 910}, {1020, 10, 0}},
       1070},
      {"a capture that fell behind (a stalled reader) is not made up in one burst",
       {{0, 10, 0}, {5000, 100, 0}, {5150, check, 150}},
       260},
      {"a delivery held by a slow reader is no gap: silence only for the time after it",
       {{0, 10, 0}, {4000, delivered, 0}, {4100, check, 100}},
       110},
      {"the backlog that follows a held delivery passes whole",
       {{0, 10, 0}, {4000, delivered, 0}, {4010, 4000, 0}, {4030, check, 0}, {4040, 10, 0}},
       4020},
      {"a tick within the slack of the last audio writes nothing",
       {{0, 100, 0}, {40, check, 0}},
       100},
      {"a new stream's first audio: the break before it is silence, to the frame",
       {{0, 10, 0}, {10, 10, 0}, {90, 10, 70, true}, {90, 10, 0}},
       100},
      {"a new stream that starts with a backlog gets no silence",
       {{0, 10, 0}, {50, 50, 0, true}, {50, 50, 0}},
       60},
  };
  for (const Case& c : cases) {
    ClockKeeper keeper(rules);
    for (const Event& e : c.events) {
      const std::int64_t us = std::int64_t{e.ms} * 1000;
      if (e.frames == delivered) {
        keeper.delivered(us);
        continue;
      }
      const std::size_t answer = e.frames == check      ? keeper.silence(us, true)
                                 : e.frames == breakCheck ? keeper.silence(us, false)
                                 : e.newStream           ? keeper.resume(std::size_t(e.frames), us)
                                                         : keeper.admit(std::size_t(e.frames), us);
      EXPECT_EQ(answer, std::size_t(e.answer)) << c.what << ", at " << e.ms << " ms";
    }
    EXPECT_EQ(keeper.framesWritten(), c.written) << c.what;
  }
}

// A long stall filled tick by tick ends within the slack of the clock, at
// a rate that is not a whole number of frames per tick.
TEST(ClockKeeper, TicksAddUpToTheClock) {
  ClockKeeper keeper(ClockRules{16000.6, 40'000});
  keeper.admit(160, 0);
  for (std::int64_t us = 100'000; us <= 10'000'000; us += 50'000) keeper.silence(us, true);
  // The 160 frames were taken in the 10 ms before 0.
  const double due = 16000.6 * 10.01;
  EXPECT_NEAR(double(keeper.framesWritten()), due - 16000.6 * 0.04, 25.0);
}

}  // namespace
