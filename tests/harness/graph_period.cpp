/*
 * Measures a sink's render period by watching the server for a span and taking the median in
 * milliseconds. The server kind picks the path: pw-profiler's log for PipeWire, repeated pactl
 * listings for PulseAudio. Both block the caller for at least the span, unless the PipeWire node
 * is not found, and both give a reason in place of a number when nothing was read.
 */
#include "graph_period.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"

namespace fixture {
namespace {

using namespace std::chrono_literals;

// Takes a copy because it sorts. An even count averages the middle two: 10 and 20 give 15.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The id of the node named `name`, from `pw-cli ls Node`.
std::string nodeId(const PrivateServer& server, const std::string& name) {
  std::istringstream lines(server.run("pw-cli", {"ls", "Node"}).out);
  std::string id;
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find("\tid "); at != std::string::npos) {
      // Skips the 4 characters of "\tid " and stops at the comma: "\tid 42, type" gives "42". The
      // id stands above its node's properties, so the last one seen belongs to the name that
      // matches.
      id = line.substr(at + 4, line.find(',', at) - at - 4);
    } else if (line.find("node.name = \"" + name + "\"") != std::string::npos) {
      return id;
    }
  }
  return {};
}

PeriodReading fromProfiler(const PrivateServer& server, const std::string& sink,
                           std::chrono::milliseconds span) {
  const std::string driver = nodeId(server, sink);
  if (driver.empty()) return {std::nullopt, "no node " + sink};
  const std::filesystem::path dir = std::filesystem::path(server.dir()) / "profiler";
  std::filesystem::create_directories(dir);
  // pw-profiler 0.3 follows the first driver it hears from, and says which;
  // with two running, another try may catch the one wanted. 1.x names none
  // and logs every driver: the median is then over all that run.
  std::string logged;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::filesystem::path file = dir / "profile.txt";
    // Otherwise a run that writes nothing would be read as the previous attempt's cycles.
    std::filesystem::remove(file);
    // It leaves its plot scripts in its working directory.
    ChildProcess profiler("sh", {"-c", "cd \"$0\" && exec pw-profiler -o profile.txt", dir.string()},
                                   server.env());
    std::this_thread::sleep_for(span);
    // The shell was replaced through exec, so the signal reaches pw-profiler itself.
    profiler.signal(SIGINT);
    profiler.waitExit(10s);
    const auto out = profiler.stdoutBytes();
    const std::string text(out.begin(), out.end());
    const auto at = text.find("logging driver ");
    logged = at == std::string::npos ? "" : text.substr(at + 15, text.find('\n', at) - at - 15);
    // An attempt on the wrong driver is dropped whole. Output that names no driver is accepted.
    if (at != std::string::npos && logged != driver) continue;
    std::ifstream in(file);
    std::vector<double> periods;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      double column[4] = {};
      // Lines that do not begin with four numbers are skipped. The fourth is in microseconds:
      // 21333 becomes 21.333 ms.
      if (fields >> column[0] >> column[1] >> column[2] >> column[3]) periods.push_back(column[3] / 1000.0);
    }
    if (periods.empty()) return {std::nullopt, "pw-profiler logged no cycle of " + sink};
    return {median(periods), {}};
  }
  // Reached only when all four attempts named another driver; the last one is reported.
  return {std::nullopt, "pw-profiler followed driver " + logged + ", not " + sink};
}

// "Latency: 917 usec, configured 10000 usec" in the block of sink `sink`.
std::optional<double> configuredLatencyMs(const std::string& listing, const std::string& sink) {
  std::istringstream lines(listing);
  bool inSink = false;
  for (std::string line; std::getline(lines, line);) {
    // Each "Name: " line opens or closes the wanted block. The whole rest of the line must match,
    // so a longer name with the same start does not.
    if (line.find("Name: ") != std::string::npos) inSink = line.substr(line.find("Name: ") + 6) == sink;
    const auto at = line.find("configured ");
    if (inSink && line.find("Latency: ") != std::string::npos && at != std::string::npos) {
      // stod stops at the space: "configured 10000 usec" gives 10000, so 10 ms.
      return std::stod(line.substr(at + 11)) / 1000.0;
    }
  }
  return std::nullopt;
}

PeriodReading fromPactl(const PrivateServer& server, const std::string& sink,
                        std::chrono::milliseconds span) {
  std::vector<double> samples;
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    // A listing without the sink or its latency adds no sample, and the loop goes on until the
    // span is over.
    if (const auto ms = configuredLatencyMs(server.tryPactl({"list", "sinks"}).out, sink)) samples.push_back(*ms);
    std::this_thread::sleep_for(200ms);
  }
  if (samples.empty()) return {std::nullopt, "pactl named no configured latency of " + sink};
  return {median(samples), {}};
}

}  // namespace

PeriodReading samplePeriod(const PrivateServer& server, const std::string& sink,
                           std::chrono::milliseconds span) {
  return server.kind() != ServerKind::pulseaudio ? fromProfiler(server, sink, span)
                                                        : fromPactl(server, sink, span);
}

}  // namespace fixture
