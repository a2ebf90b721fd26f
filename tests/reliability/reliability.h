// What the reliability tests share: a tone player that does not starve on a
// busy machine, the server's sink rate.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "pactl_output.h"
#include "pcm_analysis.h"
#include "private_server.h"
#include "proc_info.h"
#include "tone.h"

namespace reliability {

using namespace std::chrono_literals;

// The sample rate a sink runs at, from `pactl list short sinks`.
inline int sinkRate(const fixture::PrivateServer& server, const std::string& sink) {
  for (const std::vector<std::string>& columns : fixture::tableRows(server.pactl({"list", "short", "sinks"}))) {
    if (columns.size() < 5 || columns[1] != sink) continue;
    std::istringstream format(columns[3]);
    for (std::string word; format >> word;) {
      if (word.size() > 2 && word.ends_with("Hz")) return std::stoi(word);
    }
  }
  ADD_FAILURE() << "no rate for sink " << sink;
  return 48000;
}

// Both channels one sine, played from here on with a deep buffer.
inline std::unique_ptr<fixture::TonePlayer> steadyTone(const fixture::PrivateServer& server, const std::string& sink,
                                                       double frequency, double amplitude, int rate = 48000) {
  auto tone = std::make_unique<fixture::TonePlayer>(
      server, sink, std::vector<fixture::ToneChannel>{{frequency, amplitude}, {frequency, amplitude}}, rate,
      fixture::kSteadyLatency);
  tone->start();
  return tone;
}

}  // namespace reliability
