// A parent that stops reading for ten seconds: the captures block on the full
// pipe without growing without bound, and live audio flows again once it reads.
#include <gmock/gmock.h>

#include "program.h"
#include "reliability.h"
#include "with_server.h"

namespace {

using namespace std::chrono_literals;
using fixture::Program;

class StalledReader : public fixture::WithServer {};

TEST_F(StalledReader, MemoryStaysBoundedAndFreshAudioFollows) {
  // oskelt at 48 kHz stereo queues six times the float data of its default.
  Program programs[] = {
      {"oskelt", OSKELT_PATH, {"--rate", "48000", "--channels", "2"}, 48000},
      {"pindrel", PINDREL_PATH, {}, 16000},
  };
  auto stale = reliability::steadyTone(*server, "sandbox_out", 440, 0.5);
  auto staleMic = reliability::steadyTone(*server, "mic_feed", 440, 0.5);
  for (Program& p : programs) {
    p.child = std::make_unique<fixture::ChildProcess>(p.path, p.args, server->env());
    ASSERT_TRUE(p.child->waitStdoutBytes(3200, 20s)) << p.name << p.child->stderrText();
  }
  std::this_thread::sleep_for(1s);
  for (Program& p : programs) {
    p.rssBeforeKiB = fixture::statusKiB(p.child->pid(), "VmRSS");
    p.child->pauseStdout();
  }
  std::this_thread::sleep_for(10s);
  for (Program& p : programs) {
    const long rss = fixture::statusKiB(p.child->pid(), "VmRSS");
    EXPECT_LT(rss - p.rssBeforeKiB, 32 * 1024) << p.name << ": VmRSS " << p.rssBeforeKiB << " -> " << rss << " KiB";
    std::printf("[ figures  ] %s: VmRSS %ld -> %ld KiB over a 10 s stall\n", p.name, p.rssBeforeKiB, rss);
  }

  // Only a new tone plays from here on: hearing it means the backlog is gone.
  stale.reset();
  staleMic.reset();
  const auto fresh = reliability::steadyTone(*server, "sandbox_out", 1000, 0.5);
  const auto freshMic = reliability::steadyTone(*server, "mic_feed", 1000, 0.5);
  for (Program& p : programs) p.child->resumeStdout();
  for (Program& p : programs) {
    bool heard = false;
    for (auto deadline = fixture::Clock::now() + 20s; !heard && fixture::Clock::now() < deadline;) {
      const std::vector<std::int16_t> window = fixture::fromS16le(p.child->readStdoutFor(1000ms));
      heard = window.size() > 2000 && std::abs(fixture::dominantFrequency(window, p.rate) - 1000) < 5 &&
              fixture::toneAmplitude(window, p.rate, 1000) > 0.2;
    }
    EXPECT_TRUE(heard) << p.name << " delivered no fresh audio after the stall: " << p.child->stderrText();
    const auto stat = fixture::processStat(p.child->pid());
    EXPECT_FALSE(stat && stat->state == 'Z') << p.name << " died during the stall";
  }
  for (Program& p : programs) {
    p.child->signal(SIGTERM);
    EXPECT_TRUE(p.child->waitExit(20s).exitedWith(0)) << p.name;
  }
}

}  // namespace
