// The decisions a recording makes whichever server is under it: which
// audio goes out, and when silence stands in so that the output keeps to the
// clock. A scripted driver plays the stream and the timer; 1000 frames a
// second makes a frame a millisecond.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/recording_flow.h"

namespace {

using audio::Chunk;
using audio::RecordingFlow;

struct ScriptedDriver final : RecordingFlow::Driver, audio::Recording::Client {
  std::int64_t now = 0;
  std::optional<std::int64_t> timer;
  bool ready = false;
  std::deque<std::vector<std::uint8_t>> chunks;
  RecordingFlow* flow = nullptr;
  std::vector<std::pair<char, std::int64_t>> runs;  // audio ('A') and silence ('S') frames, in order
  std::int64_t written = 0;
  int arms = 0;
  std::vector<std::int64_t> wakes;  // when the watch's timer fired

  std::int64_t nowUs() const override { return now; }
  void armWatch(std::int64_t atUs) override {
    timer = atUs;
    ++arms;
  }
  bool streaming() const override { return ready; }
  bool streamPeek(const std::uint8_t** data, std::size_t* bytes) override {
    if (chunks.empty()) return false;
    *data = chunks.front().data();
    *bytes = chunks.front().size();
    return true;
  }
  void streamDrop() override { chunks.pop_front(); }
  std::size_t streamReadableBytes() const override {
    std::size_t bytes = 0;
    for (const auto& chunk : chunks) bytes += chunk.size();
    return bytes;
  }

  void readable(audio::ChunkReader& waiting) override {
    for (Chunk chunk; waiting.peek(&chunk); waiting.drop()) note(chunk.data != nullptr ? 'A' : 'S', chunk.bytes / 2);
  }
  void note(char kind, std::size_t frames) {
    written += static_cast<std::int64_t>(frames);
    if (!runs.empty() && runs.back().first == kind) {
      runs.back().second += static_cast<std::int64_t>(frames);
    } else {
      runs.emplace_back(kind, static_cast<std::int64_t>(frames));
    }
  }
  // "A100 S300 A10", or with counts left out "A S A".
  std::string handedOn(bool counts = true) const {
    std::string text;
    for (const auto& [kind, frames] : runs) {
      if (!text.empty()) text.push_back(' ');
      text.push_back(kind);
      if (counts) text.append(std::to_string(frames));
    }
    return text;
  }

};

// Steps, each at a millisecond: audio of some frames arrives; the stream
// is opened, becomes ready, pauses, or is closed; the timer fires up to then.
enum class Step { audio, open, ready, pause, close, runUntil };
struct Event {
  Step step;
  int ms;
  int frames = 0;
};

struct Case {
  const char* what;
  bool streamAtStart;
  std::vector<Event> events;
  std::string kinds;  // the order of audio and silence handed on
  int writtenAtLeast, writtenAtMost;
};

std::vector<Event> steadyAudio(int fromMs, int toMs) {
  std::vector<Event> events;
  for (int ms = fromMs + 10; ms <= toMs; ms += 10) events.push_back({Step::audio, ms, 10});
  return events;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs the events in order, the timer firing whenever it is due first.
void play(ScriptedDriver& driver, RecordingFlow& flow, const std::vector<Event>& events) {
  for (const Event& e : events) {
    const std::int64_t at = std::int64_t{e.ms} * 1000;
    while (driver.timer && *driver.timer <= at) {
      driver.now = std::max(driver.now, *driver.timer);
      driver.timer.reset();
      driver.wakes.push_back(driver.now);
      flow.watchDue();
    }
    driver.now = at;
    switch (e.step) {
      case Step::audio:
        driver.chunks.emplace_back(static_cast<std::size_t>(e.frames) * 2, std::uint8_t{1});
        flow.audioReady();
        break;
      case Step::open: flow.streamOpened(); break;
      case Step::ready: driver.ready = true; break;
      case Step::pause:
        driver.ready = false;
        flow.watchClosely();
        break;
      case Step::close:
        driver.ready = false;
        driver.chunks.clear();
        flow.streamClosed();
        break;
      case Step::runUntil: break;
    }
  }
}

// A recording of 1000 frames a second, played through the events.
void run(ScriptedDriver& driver, bool streamAtStart, const std::vector<Event>& events) {
  audio::RecordRequest request;
  request.format = audio::RecordFormat{audio::SampleFormat::s16le, 1000, 1};
  request.fragmentBytes = 100;
  request.stallUs = 100'000;
  request.slackUs = 60'000;
  // The script's milliseconds are the driver's microseconds times 1000.
  RecordingFlow flow(driver, driver, request);
  driver.flow = &flow;
  driver.ready = streamAtStart;
  flow.begin();
  play(driver, flow, events);
  driver.flow = nullptr;
}

void expectHandedOn(const ScriptedDriver& driver, const std::string& kinds, int writtenAtLeast, int writtenAtMost) {
  EXPECT_EQ(driver.handedOn(false), kinds) << driver.handedOn();
  EXPECT_GE(driver.written, writtenAtLeast) << driver.handedOn();
  EXPECT_LE(driver.written, writtenAtMost) << driver.handedOn();
}

TEST(RecordingFlow, HandsOnAudioAndStandsInForWhatDidNotCome) {
  const Case cases[] = {
      {"steady audio goes out whole, with no silence", true, steadyAudio(0, 500) + std::vector<Event>{{Step::runUntil, 505}},
       "A", 500, 500},
      {"a stream that ends is stood in for up to the clock", true,
       steadyAudio(0, 100) + std::vector<Event>{{Step::close, 100}, {Step::runUntil, 1000}}, "A S", 950, 1000},
      {"a paused source is stood in for as an ended one", true,
       steadyAudio(0, 100) + std::vector<Event>{{Step::pause, 100}, {Step::runUntil, 1000}}, "A S", 950, 1000},
      {"a ready stream only late is given a second before silence", true,
       steadyAudio(0, 100) + std::vector<Event>{{Step::runUntil, 1050}, {Step::audio, 1050, 950}}, "A", 1050, 1050},
      {"a ready stream silent for longer is stood in for, leaving the slack", true,
       steadyAudio(0, 100) + std::vector<Event>{{Step::runUntil, 2000}}, "A S", 1800, 1960},
      {"a new stream's gap is silence before its first audio", true,
       steadyAudio(0, 100) + std::vector<Event>{{Step::close, 100}, {Step::open, 100}, {Step::runUntil, 400},
                                                {Step::ready, 400}, {Step::audio, 410, 10}},
       "A S A", 400, 420},
      {"a capture with nothing to record from its start is silence on the clock", false,
       {{Step::runUntil, 1000}}, "S", 800, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDriver driver;
    run(driver, c.streamAtStart, c.events);
    expectHandedOn(driver, c.kinds, c.writtenAtLeast, c.writtenAtMost);
  }
}

// While audio flows the watch's timer never fires, and is moved only now
// and then; once audio stops it wakes as before, counting from the last
// audio.
TEST(RecordingFlow, AHealthyStreamNeverWakesTheWatch) {
  struct Quiet {
    const char* what;
    std::vector<Event> events;
    int firstWakeMs;  // no wake-up before it (-1: none at all)
    std::string kinds;
    int writtenAtLeast, writtenAtMost;
  };
  const Quiet cases[] = {
      {"ten seconds of steady audio", steadyAudio(0, 10000) + std::vector<Event>{{Step::runUntil, 10005}}, -1, "A",
       10000, 10000},
      {"audio that stops after a healthy run is stood in for after a second", steadyAudio(0, 3000) +
       std::vector<Event>{{Step::runUntil, 5000}}, 3500, "A S", 4700, 4960},
      {"a pause after a healthy run is filled as soon as before",
       steadyAudio(0, 3000) + std::vector<Event>{{Step::pause, 3000}, {Step::runUntil, 4000}}, 3100, "A S", 3950,
       4000},
      {"a run that is late once, then flows again", steadyAudio(0, 2000) +
       std::vector<Event>{{Step::runUntil, 2900}} + steadyAudio(2900, 6000), 2500, "A", 5100, 5100},
  };
  for (const Quiet& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDriver driver;
    run(driver, true, c.events);
    if (c.firstWakeMs < 0) {
      EXPECT_TRUE(driver.wakes.empty()) << "woken first at " << driver.wakes.front();
    } else {
      ASSERT_FALSE(driver.wakes.empty());
      EXPECT_GE(driver.wakes.front(), std::int64_t{c.firstWakeMs} * 1000);
    }
    // Moved about every half second of audio, never with every chunk.
    const std::int64_t audioMs = static_cast<std::int64_t>(c.writtenAtMost);
    EXPECT_LE(driver.arms, 3 + audioMs / 400 + static_cast<int>(driver.wakes.size()));
    expectHandedOn(driver, c.kinds, c.writtenAtLeast, c.writtenAtMost);
  }
}

TEST(RecordingFlow, ANewStreamIsWantedForAnotherSourceOrNoneWhereOneIsWanted) {
  struct Wanted {
    const char* wanted;
    const char* recorded;
    bool hasStream;
    bool newStream;
  };
  const Wanted cases[] = {
      {"mic", "mic", true, false}, {"mic", "mic", false, true}, {"usb_mic", "mic", true, true},
      {"", "mic", true, true},     {"", "", false, false},
  };
  for (const Wanted& c : cases) {
    EXPECT_EQ(audio::wantsNewStream(c.wanted, c.recorded, c.hasStream), c.newStream)
        << c.wanted << " over " << c.recorded << (c.hasStream ? " with a stream" : " with none");
  }
}

}  // namespace
