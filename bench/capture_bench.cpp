// Whole-capture benchmark: oskelt and pindrel beside parec (and, on PipeWire,
// pw-record and the programs with PipeWire's own streams) on the same
// source, against a private audio server, one recorder at a time, in
// interleaved rounds.
//
//   build/bench/capture_bench [--server pipewire|pulseaudio] [--rounds 3] [--curve]
//
// --curve measures the system-audio recorders at fragments of 5, 10 and 20 ms
// instead (oskelt given each fragment through OSKELT_BENCH_FRAGMENT_MS, the
// platform's knob for this benchmark) and ends with the points of latency
// against CPU as CSV lines for bench/plot_curve.gp.
//
// Per recorder: end-to-end latency (a tone burst's onset at the sink to its
// first samples reaching our read), the recorder's own CPU seconds per minute,
// what the server's processes (pipewire, pipewire-pulse, wireplumber; or the
// PulseAudio daemon) spent beyond the windows with no recorder at all (one
// after each recorder's, pooled: from one window to the next the server's own
// cost varies by more than a capture adds), the total
// the capture adds to the machine (the two summed), peak RSS and time from
// exec to the first PCM byte; each with its ratio to a parec on the same
// source.
//
// The onset time: two players stay connected for the whole run and play
// silence, so their own start-up never counts. Just before a player writes the
// first block of a burst it asks the server how long the audio already written
// takes to play (pa_simple_get_latency, interpolated timing); the burst is
// heard at the sink that much later than the write, plus a random lead-in of
// silence (0-40 ms) that spreads the onsets over the recorders' cycles.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pcm_analysis.h"
#include "private_server.h"
#include "proc_info.h"

namespace {

using namespace std::chrono_literals;
using fixture::Clock;

constexpr int playerRate = 48000;
constexpr int blockFrames = 240;
constexpr int leadInFrames = playerRate / 25;  // up to 40 ms: two of the longest fragment
constexpr double burstSeconds = 0.1;
constexpr int burstsPerWindow = 12;
constexpr auto burstSpacing = 1100ms;
constexpr auto settle = 2s;

// CPU seconds so far of each of the server's processes, by name.
std::map<std::string, double> serverCpu(const fixture::PrivateServer& server) {
  std::map<std::string, double> byName;
  for (pid_t pid : server.serverPids()) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (const auto stat = fixture::processStat(pid)) byName[name] += stat->cpuSeconds;
  }
  return byName;
}

// What each process spent from `from` on, per minute.
void addServerCpu(const std::map<std::string, double>& from, const std::map<std::string, double>& to, double minutes,
                  std::map<std::string, std::vector<double>>& perMinute) {
  for (const auto& [name, seconds] : to) {
    const auto before = from.find(name);
    perMinute[name].push_back((seconds - (before != from.end() ? before->second : 0)) / minutes);
  }
}

// Plays silence into a sink for the whole run, and a burst when asked.
class BurstPlayer {
 public:
  BurstPlayer(const std::string& serverAddress, const std::string& sink) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, playerRate, 2};
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
    int error = 0;
    simple_ = pa_simple_new(serverAddress.c_str(), "capture_bench", PA_STREAM_PLAYBACK, sink.c_str(), "burst", &spec,
                            nullptr, &attributes, &error);
    if (simple_ == nullptr) throw std::runtime_error("player on " + sink + ": " + pa_strerror(error));
    thread_ = std::thread([this] { play(); });
  }
  BurstPlayer(const BurstPlayer&) = delete;
  BurstPlayer& operator=(const BurstPlayer&) = delete;
  ~BurstPlayer() {
    running_ = false;
    thread_.join();
    pa_simple_free(simple_);
  }

  void burst() { requested_ = true; }

  std::vector<Clock::time_point> onsets() const {
    std::lock_guard lock(mutex_);
    return onsets_;
  }

 private:
  void play() {
    std::vector<float> block(2 * blockFrames);
    int toneLeft = 0;
    int leadIn = 0;
    std::minstd_rand random(1);
    double phase = 0;
    const double step = 2.0 * std::numbers::pi * 1000.0 / playerRate;
    while (running_) {
      if (requested_.exchange(false) && toneLeft == 0) {
        int error = 0;
        const pa_usec_t latency = pa_simple_get_latency(simple_, &error);
        // Blocks start on a fixed grid of the graph's cycle, and so would
        // every burst of a window: a random lead-in spreads the onsets over
        // the recorders' cycles, or a window measures one phase twelve times.
        leadIn = std::uniform_int_distribution<int>(0, leadInFrames - 1)(random);
        std::lock_guard lock(mutex_);
        onsets_.push_back(Clock::now() + std::chrono::microseconds(latency) +
                          std::chrono::microseconds(leadIn * 1000000LL / playerRate));
        toneLeft = static_cast<int>(burstSeconds * playerRate);
        phase = std::numbers::pi / 2;  // starts at its peak: a sharp onset
      }
      for (int i = 0; i < blockFrames; ++i) {
        float v = 0;
        if (leadIn > 0) {
          --leadIn;
        } else if (toneLeft > 0) {
          v = static_cast<float>(0.5 * std::sin(phase));
          phase += step;
          --toneLeft;
        }
        block[2 * i] = v;
        block[2 * i + 1] = v;
      }
      int error = 0;
      if (pa_simple_write(simple_, block.data(), block.size() * sizeof(float), &error) < 0) {
        std::fprintf(stderr, "player: %s\n", pa_strerror(error));
        return;
      }
    }
  }

  pa_simple* simple_ = nullptr;
  std::atomic<bool> running_{true};
  std::atomic<bool> requested_{false};
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> onsets_;
  std::thread thread_;
};

struct Recorder {
  std::string name;
  std::string program;  // empty: no recorder, the server's own cost
  std::vector<std::string> args;
  int player;          // 0 the system output, 1 the microphone
  std::string versus;  // the recorder its ratios are taken against
  std::vector<std::string> env = {};  // "K=V" added to the server's environment
};

struct Figures {
  std::vector<double> latencyMs;
  std::vector<double> firstByteMs;
  std::vector<double> cpuPerMinute;
  std::map<std::string, std::vector<double>> serverCpuByProcess;
  long peakRssKiB = 0;
  int missedBursts = 0;
};

// Arrival of each burst's first loud sample, minus its onset at the sink.
void collectLatencies(const std::vector<fixture::Chunk>& chunks, const std::vector<Clock::time_point>& onsets,
                      Figures& figures) {
  constexpr int threshold = 1638;  // 5 % of full scale; silence is exact zeros
  constexpr int quietBefore = 800;
  int quiet = quietBefore;
  std::vector<Clock::time_point> starts;
  std::uint8_t low = 0;
  bool haveLow = false;
  for (const fixture::Chunk& chunk : chunks) {
    for (std::uint8_t byte : chunk.bytes) {
      if (!haveLow) {
        low = byte;
        haveLow = true;
        continue;
      }
      haveLow = false;
      const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (byte << 8)));
      if (std::abs(static_cast<int>(sample)) > threshold) {
        if (quiet >= quietBefore) starts.push_back(chunk.at);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
  }
  for (Clock::time_point onset : onsets) {
    const auto heard = std::find_if(starts.begin(), starts.end(), [&](Clock::time_point at) {
      return at > onset - 50ms && at < onset + 1s;
    });
    if (heard == starts.end()) {
      figures.missedBursts += 1;
      continue;
    }
    figures.latencyMs.push_back(std::chrono::duration<double, std::milli>(*heard - onset).count());
  }
}

void measureWindow(const fixture::PrivateServer& server, const Recorder& recorder, BurstPlayer* players[2],
                   Figures& figures) {
  const auto spawned = Clock::now();
  if (recorder.program.empty()) {
    std::this_thread::sleep_for(settle);
    const auto from = Clock::now();
    const std::map<std::string, double> serverFrom = serverCpu(server);
    for (int i = 0; i < burstsPerWindow; ++i) {
      players[0]->burst();
      players[1]->burst();
      std::this_thread::sleep_for(burstSpacing);
    }
    const double minutes = std::chrono::duration<double>(Clock::now() - from).count() / 60.0;
    addServerCpu(serverFrom, serverCpu(server), minutes, figures.serverCpuByProcess);
    return;
  }
  std::vector<std::string> env = server.env();
  for (const std::string& added : recorder.env) {
    const std::string name = added.substr(0, added.find('=') + 1);
    std::erase_if(env, [&](const std::string& kv) { return kv.starts_with(name); });
    env.push_back(added);
  }
  fixture::ChildProcess child(recorder.program, recorder.args, env);
  if (!child.waitStdoutBytes(1, 20s)) {
    std::fprintf(stderr, "%s delivered nothing: %s\n", recorder.name.c_str(), child.stderrText().c_str());
    return;
  }
  figures.firstByteMs.push_back(
      std::chrono::duration<double, std::milli>(child.stdoutChunks().front().at - spawned).count());
  std::this_thread::sleep_until(spawned + settle);
  const auto from = Clock::now();
  const double cpuFrom = fixture::cpuSeconds(child.pid());
  const std::map<std::string, double> serverFrom = serverCpu(server);
  const std::size_t onsetsBefore = players[recorder.player]->onsets().size();
  for (int i = 0; i < burstsPerWindow; ++i) {
    players[0]->burst();
    players[1]->burst();
    std::this_thread::sleep_for(burstSpacing);
  }
  const double minutes = std::chrono::duration<double>(Clock::now() - from).count() / 60.0;
  figures.cpuPerMinute.push_back((fixture::cpuSeconds(child.pid()) - cpuFrom) / minutes);
  addServerCpu(serverFrom, serverCpu(server), minutes, figures.serverCpuByProcess);
  figures.peakRssKiB = std::max(figures.peakRssKiB, fixture::statusKiB(child.pid(), "VmHWM"));
  child.signal(SIGTERM);
  child.waitExit(20s);
  const std::vector<Clock::time_point> all = players[recorder.player]->onsets();
  collectLatencies(child.stdoutChunks(), {all.begin() + static_cast<std::ptrdiff_t>(onsetsBefore), all.end()}, figures);
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return NAN;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// The server's processes together, per window.
std::vector<double> serverTotal(const Figures& f) {
  std::vector<double> total;
  for (const auto& [name, perMinute] : f.serverCpuByProcess) {
    total.resize(std::max(total.size(), perMinute.size()));
    for (std::size_t i = 0; i < perMinute.size(); ++i) total[i] += perMinute[i];
  }
  return total;
}

// What a capture adds to the machine: its own CPU and the server's beyond
// the windows without one.
double totalAdded(const Figures& f, const Figures& none) {
  return mean(f.cpuPerMinute) + mean(serverTotal(f)) - mean(serverTotal(none));
}

void printTable(const std::string& title, const std::vector<Recorder>& recorders,
                const std::map<std::string, Figures>& results) {
  const Figures& none = results.at("none");
  std::printf("\n%s (server's processes with no recorder: %.3f CPU s/min)\n", title.c_str(),
              mean(serverTotal(none)));
  std::printf("| recorder | latency median ms (ratio) | own CPU s/min (ratio) | server's added CPU s/min | "
              "total added CPU s/min (ratio) | peak RSS KiB (ratio) | first byte ms (ratio) | bursts heard |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Recorder& r : recorders) {
    const Figures& f = results.at(r.name);
    const Figures& v = results.at(r.versus);
    const double latency = median(f.latencyMs), cpu = mean(f.cpuPerMinute), firstByte = median(f.firstByteMs),
                 total = totalAdded(f, none);
    std::printf("| %s | %.1f (%.2f) | %.3f (%.2f) | %.3f | %.3f (%.2f) | %ld (%.2f) | %.1f (%.2f) | %zu/%zu |\n",
                r.name.c_str(), latency, latency / median(v.latencyMs), cpu, cpu / mean(v.cpuPerMinute),
                mean(serverTotal(f)) - mean(serverTotal(none)), total, total / totalAdded(v, none),
                f.peakRssKiB, static_cast<double>(f.peakRssKiB) / static_cast<double>(v.peakRssKiB), firstByte,
                firstByte / median(v.firstByteMs), f.latencyMs.size(),
                f.latencyMs.size() + static_cast<std::size_t>(f.missedBursts));
  }
  std::printf("\nCPU s/min each of the server's processes added (beyond the windows without a recorder)\n|recorder|");
  for (const auto& [name, perMinute] : none.serverCpuByProcess) std::printf(" %s |", name.c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < none.serverCpuByProcess.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const Recorder& r : recorders) {
    const Figures& f = results.at(r.name);
    std::printf("| %s |", r.name.c_str());
    for (const auto& [name, perMinute] : none.serverCpuByProcess) {
      const auto it = f.serverCpuByProcess.find(name);
      std::printf(" %.3f |", (it != f.serverCpuByProcess.end() ? mean(it->second) : NAN) - mean(perMinute));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = "pipewire";
  int rounds = 3;
  bool curve = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--curve") curve = true;
    if (i + 1 == argc) break;
    if (option == "--server") kind = argv[i + 1];
    if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  fixture::PrivateServer server(kind == "pulseaudio" ? fixture::ServerKind::pulseaudio : fixture::ServerKind::pipewire);
  BurstPlayer output(server.var("PULSE_SERVER"), "sandbox_out");
  BurstPlayer microphone(server.var("PULSE_SERVER"), "mic_feed");
  BurstPlayer* players[2] = {&output, &microphone};

  const std::vector<std::string> parec{"--raw", "--format=s16le", "--rate=16000", "--channels=1"};
  auto parecOn = [&](const std::string& device, int latencyMs) {
    std::vector<std::string> args = parec;
    args.push_back("--latency-msec=" + std::to_string(latencyMs));
    args.push_back("--device=" + device);
    return args;
  };
  const bool pipewire = server.kind() == fixture::ServerKind::pipewire;
  // pw-record at the same format, on the output's side of the sink or on
  // the input; its latency in samples of 16 kHz.
  auto pwRecordOn = [&](const std::string& node, bool monitor, int latencyMs) {
    std::vector<std::string> args{"--rate=16000", "--channels=1", "--format=s16", "--target=" + node,
                                  "--latency=" + std::to_string(16 * latencyMs)};
    if (monitor) args.insert(args.end(), {"-P", "{ stream.capture.sink=true }"});
    args.push_back("-");
    return args;
  };
  // Both ways named, so a change of the default cannot swap what a row measures.
  const std::string nativePath = "OSKELT_PINDREL_AUDIO_PATH=pipewire";
  const std::string pulsePath = "OSKELT_PINDREL_AUDIO_PATH=pulse";
  const Recorder none{"none", "", {}, 0, "none"};
  std::vector<Recorder> system = {
      {"parec-10 monitor", "parec", parecOn("sandbox_out.monitor", 10), 0, "parec-10 monitor"},
      {"parec-20 monitor", "parec", parecOn("sandbox_out.monitor", 20), 0, "parec-10 monitor"},
      {"oskelt", OSKELT_PATH, {}, 0, "parec-10 monitor", {pulsePath}},
  };
  std::vector<Recorder> microphoneRecorders = {
      {"parec-10 virtual_mic", "parec", parecOn("virtual_mic", 10), 1, "parec-10 virtual_mic"},
      {"parec-100 virtual_mic", "parec", parecOn("virtual_mic", 100), 1, "parec-100 virtual_mic"},
      {"pindrel", PINDREL_PATH, {}, 1, "parec-100 virtual_mic", {pulsePath}},
  };
  if (pipewire) {
    system.push_back({"oskelt native", OSKELT_PATH, {}, 0, "parec-10 monitor", {nativePath}});
    system.push_back({"pw-record-10 monitor", "pw-record", pwRecordOn("sandbox_out", true, 10), 0, "parec-10 monitor"});
    system.push_back({"pw-record-20 monitor", "pw-record", pwRecordOn("sandbox_out", true, 20), 0, "parec-10 monitor"});
    microphoneRecorders.push_back({"pindrel native", PINDREL_PATH, {}, 1, "parec-100 virtual_mic", {nativePath}});
    microphoneRecorders.push_back(
        {"pw-record-100 virtual_mic", "pw-record", pwRecordOn("virtual_mic", false, 100), 1, "parec-100 virtual_mic"});
  }
  const int fragments[] = {5, 10, 20};
  std::vector<std::string> curvePrograms = {"parec", "oskelt"};
  if (pipewire) curvePrograms.insert(curvePrograms.end(), {"oskelt native", "pw-record"});
  auto curveName = [](const std::string& program, int ms) { return program + "-" + std::to_string(ms); };
  if (curve) {
    system.clear();
    microphoneRecorders.clear();
    for (int ms : fragments) {
      const std::string n = std::to_string(ms);
      const std::string fragment = "OSKELT_BENCH_FRAGMENT_MS=" + n;
      const std::string versus = curveName("parec", 10);
      system.push_back({curveName("parec", ms), "parec", parecOn("sandbox_out.monitor", ms), 0, versus});
      system.push_back({curveName("oskelt", ms), OSKELT_PATH, {}, 0, versus, {fragment, pulsePath}});
      if (pipewire) {
        system.push_back({curveName("oskelt native", ms), OSKELT_PATH, {}, 0, versus, {fragment, nativePath}});
        system.push_back({curveName("pw-record", ms), "pw-record", pwRecordOn("sandbox_out", true, ms), 0, versus});
      }
    }
  }
  std::map<std::string, Figures> results;
  const std::size_t longest = std::max(system.size(), microphoneRecorders.size());
  for (int round = 0; round < rounds; ++round) {
    // Rotated each round, so no recorder always runs first or last.
    for (std::size_t i = 0; i < longest; ++i) {
      for (const auto* group : {&system, &microphoneRecorders}) {
        if (i >= group->size()) continue;
        const Recorder& r = (*group)[(i + static_cast<std::size_t>(round)) % group->size()];
        std::fprintf(stderr, "round %d: %s\n", round + 1, r.name.c_str());
        measureWindow(server, r, players, results[r.name]);
        measureWindow(server, none, players, results[none.name]);
      }
    }
  }
  const std::string title = "server " + fixture::kindName(server.kind()) + ", " + std::to_string(rounds) +
                            " rounds, " + std::to_string(burstsPerWindow) + " bursts per window";
  printTable(title + ": system audio (sandbox_out.monitor)", system, results);
  if (!microphoneRecorders.empty()) printTable(title + ": microphone (virtual_mic)", microphoneRecorders, results);
  if (curve) {
    std::printf("\n# server,program,fragment ms,latency median ms,own CPU s/min,total added CPU s/min\n");
    for (int ms : fragments) {
      for (const std::string& program : curvePrograms) {
        const Figures& f = results.at(curveName(program, ms));
        std::printf("%s,%s,%d,%.2f,%.4f,%.4f\n", fixture::kindName(server.kind()).c_str(), program.c_str(), ms,
                    median(f.latencyMs), mean(f.cpuPerMinute), totalAdded(f, results.at("none")));
      }
    }
  }
  return 0;
}
