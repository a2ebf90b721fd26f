// What the reliability tests share: a tone player that does not starve on a
// busy machine, the server's sink rate.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pcm_analysis.h"
#include "private_server.h"
#include "proc_info.h"

namespace reliability {

using namespace std::chrono_literals;

// The sample rate a sink runs at, from `pactl list short sinks`.
inline int sinkRate(const fixture::PrivateServer& server, const std::string& sink) {
  std::istringstream lines(server.pactl({"list", "short", "sinks"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> columns;
    for (std::string f; std::getline(fields, f, '\t');) columns.push_back(f);
    if (columns.size() < 5 || columns[1] != sink) continue;
    std::istringstream format(columns[3]);
    for (std::string word; format >> word;) {
      if (word.size() > 2 && word.ends_with("Hz")) return std::stoi(word);
    }
  }
  ADD_FAILURE() << "no rate for sink " << sink;
  return 48000;
}

// A stereo sine into a sink through pacat with a deep buffer: a player that
// underruns would put gaps into the very signal whose continuity is checked.
class SteadyTone {
 public:
  SteadyTone(const fixture::PrivateServer& server, const std::string& sink, double frequency, double amplitude,
             int rate)
      : frequency_(frequency), amplitude_(amplitude), rate_(rate) {
    child_ = std::make_unique<fixture::ChildProcess>(
        "pacat",
        std::vector<std::string>{"--playback", "--raw", "--device=" + sink, "--format=float32le",
                                 "--rate=" + std::to_string(rate), "--channels=2", "--latency-msec=300"},
        server.env(), fixture::ChildOptions{.pipeStdin = true, .intermediate = std::nullopt});
    writer_ = std::thread([this] { writeLoop(); });
  }
  SteadyTone(const SteadyTone&) = delete;
  SteadyTone& operator=(const SteadyTone&) = delete;
  ~SteadyTone() {
    stopping_ = true;
    child_->signal(SIGTERM);
    writer_.join();
    child_->waitExit(10s);
  }

 private:
  void writeLoop() {
    std::vector<std::uint8_t> block;
    std::uint64_t frame = 0;
    const double step = 2.0 * std::numbers::pi * frequency_ / rate_;
    while (!stopping_) {
      block.clear();
      for (int i = 0; i < 480; ++i, ++frame) {
        // From the frame number, not an accumulated phase: no drift over a soak.
        const double phase = std::fmod(static_cast<double>(frame) * step, 2.0 * std::numbers::pi);
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(amplitude_ * std::sin(phase)));
        for (int channel = 0; channel < 2; ++channel) {
          for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
      }
      if (!child_->writeStdin(block)) return;
    }
  }

  const double frequency_;
  const double amplitude_;
  const int rate_;
  std::unique_ptr<fixture::ChildProcess> child_;
  std::atomic<bool> stopping_{false};
  std::thread writer_;
};

inline std::vector<std::int16_t> allSamples(const fixture::ChildProcess& child) {
  return fixture::fromS16le(child.stdoutBytes());
}

}  // namespace reliability
