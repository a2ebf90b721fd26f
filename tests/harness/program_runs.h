// Running oskelt and pindrel as a parent application would, against a server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "pcm_analysis.h"
#include "private_server.h"
#include "tone.h"
#include "with_server.h"

namespace runs {

using namespace std::chrono_literals;

inline std::unique_ptr<fixture::ChildProcess> start(const char* program, std::vector<std::string> args,
                                                    const std::vector<std::string>& env,
                                                    fixture::ChildOptions options = {}) {
  return std::make_unique<fixture::ChildProcess>(program, std::move(args), env, options);
}

// The lines a healthy capture writes, as a parent sees them: oskelt's start
// and stream format (in either order), pindrel's start.
inline std::string oskeltStartLine(int rate = 16000, int channels = 1) {
  return "[oskelt] 开始采集系统音频 → " + std::to_string(rate) + "Hz " + std::to_string(channels) + "ch s16le";
}
inline std::string oskeltFormatLine(int rate = 16000, int channels = 1) {
  return "[oskelt] 音频格式: " + std::to_string(rate) + "Hz " + std::to_string(channels) + "ch 32bits flags=0x29";
}
inline const std::string pindrelStartLine = "[pindrel] 开始采集 16000Hz 1ch s16le";
inline const std::string parentGoneLine = "[oskelt] 父进程已退出，跟随退出";

// The lines of a diagnostic text, line feeds dropped, in order.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The samples that arrive during the next `window`, counted from a sample
// boundary: a pipe may hand over half a sample, and decoding from an odd byte
// would turn a tone into noise.
inline std::vector<std::int16_t> samplesFor(fixture::ChildProcess& child, std::chrono::milliseconds window) {
  const std::size_t from = (child.stdoutSize() + 1) & ~std::size_t{1};
  child.readStdoutFor(window);
  const std::vector<std::uint8_t> bytes = child.stdoutBytes();
  if (bytes.size() <= from) return {};
  return fixture::fromS16le(std::span(bytes).subspan(from));
}

// Samples that arrived in a later window of the capture, skipping the first
// part, where the tone player and the stream are still settling.
inline std::vector<std::int16_t> settledSamples(fixture::ChildProcess& child, std::chrono::milliseconds settle,
                                                std::chrono::milliseconds window) {
  child.readStdoutFor(settle);
  return samplesFor(child, window);
}

// The next `window` of mono samples once `frequency` is heard in a stretch of
// 100 ms: on a busy machine the player's stream may take seconds to reach the
// sink, and these tests measure the tone, not how soon it starts. Empty when
// the tone never comes.
inline std::vector<std::int16_t> samplesOfTone(fixture::ChildProcess& child, double sampleRate, double frequency,
                                               std::chrono::milliseconds window) {
  const auto deadline = fixture::Clock::now() + 20s;
  const auto stretch = static_cast<std::size_t>(sampleRate / 10) * 2;
  std::size_t at = (child.stdoutSize() + 1) & ~std::size_t{1};
  while (child.waitStdoutBytes(at + stretch, deadline - fixture::Clock::now())) {
    const std::vector<std::uint8_t> bytes = child.stdoutBytes();
    const std::vector<std::int16_t> part = fixture::fromS16le(std::span(bytes).subspan(at, stretch));
    at += stretch;
    if (fixture::toneAmplitude(part, sampleRate, frequency) >= 0.02) return settledSamples(child, 200ms, window);
  }
  return {};
}

// What a window held, for a failure's message.
inline std::string heard(const std::vector<std::int16_t>& samples, double sampleRate) {
  std::ostringstream text;
  text << samples.size() << " samples, rms " << fixture::rms(samples) << ", loudest at "
       << fixture::dominantFrequency(samples, sampleRate) << " Hz";
  return text.str();
}

// A null sink whose monitor delivers promptly on both servers: an idle
// PulseAudio null sink renders 2 s blocks unless something reads its monitor
// all the time, as the private server's keepalive does for the sinks it makes.
inline void loadNullSink(const fixture::PrivateServer& server, const std::string& name) {
  server.pactl({"load-module", "module-null-sink", "sink_name=" + name});
  if (server.kind() == fixture::ServerKind::pulseaudio) {
    server.pactl({"load-module", "module-loopback", "source=" + name + ".monitor", "sink=sandbox_keepalive",
                  "latency_msec=20", "source_dont_move=true", "sink_dont_move=true"});
  }
}

using fixture::WithServer;

}  // namespace runs
