// A parent that stops reading while a tone plays: both programs run side by
// side, are paused together and read on together, and each capture is
// measured against the clock and for holes in its tone.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "pcm_analysis.h"
#include "proc_info.h"
#include "program.h"

namespace paused {

using namespace std::chrono_literals;

// A sanitizer's shadow memory grows with every page the program touches:
// its RSS then says nothing about the program's own bound.
inline bool underSanitizer() { return std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("TSAN_OPTIONS") != nullptr; }

// What one capture delivered.
struct Figures {
  double lostSeconds = 0;      // the clock's count from the first byte, less what arrived
  double silentSeconds = 0;    // 20 ms windows without the tone, after the first second
  double longestSilenceSeconds = 0;
  double tailToneSeconds = 0;  // the tone whole up to the end, counted back from the end
  double tailFrequency = 0;    // of the last two seconds
};

inline Figures measure(const fixture::ChildProcess& child, double rate) {
  const std::vector<fixture::Chunk> chunks = child.stdoutChunks();
  Figures f;
  if (chunks.empty()) return f;
  const std::vector<std::int16_t> samples = fixture::fromS16le(child.stdoutBytes());
  const double elapsed = std::chrono::duration<double>(chunks.back().at - chunks.front().at).count();
  const double arrived = static_cast<double>(samples.size()) - static_cast<double>(chunks.front().bytes.size() / 2);
  f.lostSeconds = elapsed - arrived / rate;
  const auto window = static_cast<std::size_t>(rate / 50);
  const auto settle = static_cast<std::size_t>(rate);
  std::vector<bool> loud;
  for (std::size_t at = settle; at + window <= samples.size(); at += window) {
    loud.push_back(fixture::rms({samples.data() + at, window}) > 0.1);
  }
  double run = 0;
  for (const bool l : loud) {
    run = l ? 0 : run + 0.02;
    if (!l) f.silentSeconds += 0.02;
    f.longestSilenceSeconds = std::max(f.longestSilenceSeconds, run);
  }
  for (auto it = loud.rbegin(); it != loud.rend() && *it; ++it) f.tailToneSeconds += 0.02;
  const auto tail = static_cast<std::size_t>(2 * rate);
  if (samples.size() > tail) f.tailFrequency = fixture::dominantFrequency({samples.data() + samples.size() - tail, tail}, rate);
  return f;
}

// Starts the programs, lets them run, pauses their readers for `pause`
// (calling `during`, where given, `duringAt` into it), reads on for `after`,
// and calls `beforeStop`, where given, while the programs still run.
inline void run(std::vector<fixture::Program>& programs, const std::vector<std::string>& env, std::chrono::seconds pause,
                std::chrono::seconds duringAt, const std::function<void()>& during, std::chrono::seconds after,
                const std::function<void()>& beforeStop = nullptr) {
  for (fixture::Program& p : programs) {
    p.child = std::make_unique<fixture::ChildProcess>(p.path, p.args, env);
  }
  for (fixture::Program& p : programs) {
    if (!p.child->waitStdoutBytes(3200, 20s)) ADD_FAILURE() << p.name << " never wrote: " << p.child->stderrText();
  }
  std::this_thread::sleep_for(2s);
  for (fixture::Program& p : programs) {
    p.rssBeforeKiB = fixture::statusKiB(p.child->pid(), "VmHWM");
    p.child->pauseStdout();
  }
  std::this_thread::sleep_for(duringAt);
  if (during) during();
  std::this_thread::sleep_for(pause - duringAt);
  for (fixture::Program& p : programs) p.child->resumeStdout();
  std::this_thread::sleep_for(after);
  for (fixture::Program& p : programs) p.peakRssKiB = fixture::statusKiB(p.child->pid(), "VmHWM");
  if (beforeStop) beforeStop();
  for (fixture::Program& p : programs) {
    p.child->signal(SIGTERM);
    EXPECT_TRUE(p.child->waitExit(20s).exitedWith(0)) << p.name;
  }
}

inline void print(const fixture::Program& p, const Figures& f, const char* what) {
  std::printf("[ figures  ] %s, %s: lost %.3f s, silent %.2f s (longest %.2f s), tone whole for the last %.1f s at "
              "%.0f Hz, VmHWM %ld -> %ld KiB\n",
              p.name, what, f.lostSeconds, f.silentSeconds, f.longestSilenceSeconds, f.tailToneSeconds,
              f.tailFrequency, p.rssBeforeKiB, p.peakRssKiB);
}

}  // namespace paused
