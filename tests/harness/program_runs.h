// Running oskelt and pindrel as a parent application would, against a server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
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

// Samples that arrived in a later window of the capture, skipping the first
// part, where the tone player and the stream are still settling.
inline std::vector<std::int16_t> settledSamples(fixture::ChildProcess& child, std::chrono::milliseconds settle,
                                                std::chrono::milliseconds window) {
  child.readStdoutFor(settle);
  return fixture::fromS16le(child.readStdoutFor(window));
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
