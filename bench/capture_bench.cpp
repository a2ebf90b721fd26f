// Whole-capture benchmark: oskelt and pindrel beside parec and pw-record on
// the same source, against a bare private audio server (its devices and no
// loopback), one recorder at a time, in interleaved rounds.
//
//   build/bench/capture_bench [--server pipewire|pulseaudio] [--rounds 5] [--window 10]
//
// The player that sets the baseline asks for the server's default buffer, as
// paplay, music players and browsers at rest do; it plays silence for the
// whole run, with a tone burst now and then. The main table is with it: per
// recorder, the period the graph runs at, the latency from a burst reaching
// the sink to its first samples at our read, the recorder's own CPU, what
// the server's processes spent beyond the windows with the player alone, the
// two summed (the whole machine's added CPU), peak RSS, peak threads and the
// time from exec to the first PCM byte. A second table gives the period and
// latency of the system-audio recorders beside a player that asks for 10 ms.
//
// The microphone is a remap of a null sink's monitor, fed by a player of its
// own that is corked while nothing records it; its windows are netted against
// windows with that player playing and nothing recording.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "environment.h"
#include "graph_period.h"
#include "private_server.h"
#include "proc_info.h"
#include "spread.h"
#include "tone_player.h"

namespace {

using namespace std::chrono_literals;
using bench::median;
using bench::ratio;
using bench::spread;
using fixture::Clock;

constexpr auto burstSpacing = 1100ms;
constexpr auto settle = 1500ms;
constexpr auto periodSpan = 1500ms;
// Below two clock ticks a minute of a 10 s window a CPU figure is no reference.
constexpr double cpuFloor = 0.12;

enum Player { longOutput, shortOutput, microphoneFeed };

struct Recorder {
  std::string name;
  std::string program;  // empty: nothing records, the baseline
  std::vector<std::string> args;
  Player player;
  std::string versus;                 // the recorder its ratios are taken against
  std::vector<std::string> env = {};  // "K=V" set for it; a name with no '=' is removed
  std::chrono::milliseconds slowest = 1500ms;  // the longest latency it may show
};

// One window's figures.
struct Sample {
  std::optional<double> periodMs;
  std::string periodWhy;
  std::optional<double> latencyMs;
  std::optional<double> firstByteMs;
  double ownCpu = NAN;  // s/min
  double serverCpu = 0;  // s/min, the server's processes together
  long rssKiB = -1;
  long threads = -1;
  int heard = 0;
  int bursts = 0;
  std::string failure;
};

double serverSeconds(const fixture::PrivateServer& server) {
  double seconds = 0;
  for (pid_t pid : server.serverPids()) {
    if (const auto stat = fixture::processStat(pid)) seconds += stat->cpuSeconds;
  }
  return seconds;
}

// The reads at which a burst's first loud sample arrived.
std::vector<Clock::time_point> burstArrivals(const std::vector<fixture::Chunk>& chunks) {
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
  return starts;
}

// Each onset takes the first arrival not taken yet, in order: a recorder
// whose latency exceeds the bursts' spacing still pairs each with its own.
std::vector<double> latenciesMs(const std::vector<Clock::time_point>& arrivals,
                                const std::vector<Clock::time_point>& onsets, std::chrono::milliseconds slowest) {
  std::vector<double> latencies;
  auto next = arrivals.begin();
  for (Clock::time_point onset : onsets) {
    // A monitor may hear a burst up to one rendered block before the sink reads it.
    while (next != arrivals.end() && *next < onset - 500ms) ++next;
    if (next == arrivals.end() || *next > onset + slowest) continue;
    latencies.push_back(std::chrono::duration<double, std::milli>(*next - onset).count());
    ++next;
  }
  return latencies;
}

// PulseAudio's null sink renders a whole period's block at once, when the
// block starts to play, and its monitor hands it on then: a sample is heard
// up to one period before it is played. The sink reads the player's stream in
// such blocks from where it had read (a block's edge), so the burst's block
// starts its offset into a period before the burst is played. Without a
// period (PipeWire's, where no such edge is known), the play time.
std::vector<Clock::time_point> readBySink(const std::vector<bench::Onset>& played, std::optional<double> periodMs) {
  std::vector<Clock::time_point> onsets;
  for (const bench::Onset& o : played) {
    auto onset = o.played;
    if (periodMs && *periodMs > 0) {
      const auto period = std::chrono::microseconds(static_cast<std::int64_t>(*periodMs * 1000));
      onset -= o.pastRead % period;
    }
    onsets.push_back(onset);
  }
  return onsets;
}

class Bench {
 public:
  Bench(const fixture::PrivateServer& server, bench::TonePlayer* const players[3]) : server_(&server) {
    std::copy(players, players + 3, players_);
  }

  // One window: the recorder (if any) spawned, settled, then `length` of
  // bursts over which CPU is counted, then the period read while it still
  // runs and until its slowest latency has passed the last burst.
  Sample measure(const Recorder& r, std::chrono::milliseconds length) {
    Sample sample;
    const std::string sink = r.player == microphoneFeed ? "mic_feed" : "sandbox_out";
    bench::TonePlayer& player = *players_[r.player];
    std::optional<fixture::ChildProcess> child;
    const auto spawned = Clock::now();
    if (!r.program.empty()) {
      child.emplace(r.program, r.args, environmentFor(r));
      if (!child->waitStdoutBytes(1, 20s)) {
        sample.failure = r.name + " delivered nothing: " + child->stderrText();
        return sample;
      }
      sample.firstByteMs = std::chrono::duration<double, std::milli>(child->stdoutChunks().front().at - spawned).count();
    }
    const pid_t pid = child ? child->pid() : -1;
    waitSampling(spawned + settle, pid, sample);
    const std::size_t onsetsBefore = player.onsets().size();
    const auto from = Clock::now();
    const double ownFrom = pid > 0 ? fixture::cpuSeconds(pid) : 0;
    const double serverFrom = serverSeconds(*server_);
    for (auto at = from + burstSpacing / 2; at + burstSpacing / 2 < from + length; at += burstSpacing) {
      waitSampling(at, pid, sample);
      player.burst();
      ++sample.bursts;
    }
    waitSampling(from + length, pid, sample);
    const double minutes = std::chrono::duration<double>(Clock::now() - from).count() / 60.0;
    if (pid > 0) sample.ownCpu = (fixture::cpuSeconds(pid) - ownFrom) / minutes;
    sample.serverCpu = (serverSeconds(*server_) - serverFrom) / minutes;
    const fixture::PeriodReading period = fixture::samplePeriod(*server_, sink, periodSpan);
    sample.periodMs = period.ms;
    sample.periodWhy = period.why;
    std::vector<bench::Onset> played = player.onsets();
    played.erase(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(onsetsBefore));
    const std::vector<Clock::time_point> onsets =
        readBySink(played, server_->kind() == fixture::ServerKind::pulseaudio ? period.ms : std::nullopt);
    if (!onsets.empty()) waitSampling(std::max(Clock::now(), onsets.back() + r.slowest), pid, sample);
    if (!child) return sample;
    sample.rssKiB = fixture::statusKiB(pid, "VmHWM");
    child->signal(SIGTERM);
    child->waitExit(20s);
    const std::vector<double> latencies = latenciesMs(burstArrivals(child->stdoutChunks()), onsets, r.slowest);
    sample.heard = static_cast<int>(latencies.size());
    if (!latencies.empty()) sample.latencyMs = median(latencies);
    return sample;
  }

 private:
  std::vector<std::string> environmentFor(const Recorder& r) const {
    std::vector<std::string> overrides, removed;
    for (const std::string& change : r.env) (change.find('=') != std::string::npos ? overrides : removed).push_back(change);
    return fixture::withOverrides(server_->env(), overrides, removed);
  }

  // Sleeps until `until`, noting the recorder's peak thread count on the way.
  static void waitSampling(Clock::time_point until, pid_t pid, Sample& sample) {
    while (true) {
      if (pid > 0) sample.threads = std::max(sample.threads, fixture::statusKiB(pid, "Threads"));
      const auto now = Clock::now();
      if (now >= until) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(until - now, 50ms));
    }
  }

  const fixture::PrivateServer* server_;
  bench::TonePlayer* players_[3] = {};
};

using Results = std::map<std::string, std::vector<Sample>>;

template <typename Get>
std::vector<double> collect(const std::vector<Sample>& samples, Get get) {
  std::vector<double> values;
  for (const Sample& s : samples) {
    if (const std::optional<double> v = get(s)) values.push_back(*v);
  }
  return values;
}

std::string periodCell(const std::vector<Sample>& samples) {
  const std::vector<double> values = collect(samples, [](const Sample& s) { return s.periodMs; });
  if (!values.empty()) return spread(values, 2);
  return samples.empty() ? "n/a" : "n/a: " + samples.front().periodWhy;
}

void printMain(const std::string& title, const std::vector<Recorder>& recorders, const Results& results,
               const std::map<Player, std::string>& baselineOf) {
  std::printf("\n%s\n\n", title.c_str());
  std::printf("| recorder | graph period ms | latency ms | own CPU s/min | server's added CPU s/min | "
              "whole machine added CPU s/min | peak RSS KiB | threads | first byte ms | bursts heard |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  auto baselineCpu = [&](const Recorder& r) {
    return median(collect(results.at(baselineOf.at(r.player)), [](const Sample& s) { return std::optional(s.serverCpu); }));
  };
  auto figures = [&](const Recorder& r) {
    const std::vector<Sample>& samples = results.at(r.name);
    const double baseline = baselineCpu(r);
    struct {
      std::vector<double> latency, own, server, whole, rss, threads, firstByte;
    } f;
    f.latency = collect(samples, [](const Sample& s) { return s.latencyMs; });
    f.own = collect(samples, [](const Sample& s) { return std::isnan(s.ownCpu) ? std::nullopt : std::optional(s.ownCpu); });
    f.server = collect(samples, [&](const Sample& s) { return std::optional(s.serverCpu - baseline); });
    f.whole = collect(samples, [&](const Sample& s) {
      return std::isnan(s.ownCpu) ? std::nullopt : std::optional(s.ownCpu + s.serverCpu - baseline);
    });
    f.rss = collect(samples, [](const Sample& s) { return s.rssKiB < 0 ? std::nullopt : std::optional<double>(s.rssKiB); });
    f.threads = collect(samples, [](const Sample& s) { return s.threads < 0 ? std::nullopt : std::optional<double>(s.threads); });
    f.firstByte = collect(samples, [](const Sample& s) { return s.firstByteMs; });
    return f;
  };
  for (const Recorder& r : recorders) {
    const auto f = figures(r);
    const auto v = figures(*std::find_if(recorders.begin(), recorders.end(),
                                         [&](const Recorder& o) { return o.name == r.versus; }));
    int heard = 0, bursts = 0;
    for (const Sample& s : results.at(r.name)) {
      heard += s.heard;
      bursts += s.bursts;
    }
    std::printf("| %s | %s | %s%s | %s%s | %s | %s%s | %s%s | %s | %s%s | %d/%d |\n", r.name.c_str(),
                periodCell(results.at(r.name)).c_str(), spread(f.latency, 1).c_str(), ratio(f.latency, v.latency).c_str(),
                spread(f.own, 3).c_str(), ratio(f.own, v.own, cpuFloor).c_str(), spread(f.server, 3).c_str(),
                spread(f.whole, 3).c_str(), ratio(f.whole, v.whole, cpuFloor).c_str(), spread(f.rss, 0).c_str(),
                ratio(f.rss, v.rss).c_str(), spread(f.threads, 0).c_str(), spread(f.firstByte, 1).c_str(),
                ratio(f.firstByte, v.firstByte).c_str(), heard, bursts);
  }
}

void printBaselines(const std::vector<Recorder>& baselines, const Results& results) {
  std::printf("\n| baseline | graph period ms | server's CPU s/min |\n|---|---|---|\n");
  for (const Recorder& b : baselines) {
    const std::vector<Sample>& samples = results.at(b.name);
    std::printf("| %s | %s | %s |\n", b.name.c_str(), periodCell(samples).c_str(),
                spread(collect(samples, [](const Sample& s) { return std::optional(s.serverCpu); }), 3).c_str());
  }
}

void printLatencies(const std::string& title, const std::vector<Recorder>& recorders, const Results& results) {
  std::printf("\n%s\n\n| recorder | graph period ms | latency ms | bursts heard |\n|---|---|---|---|\n", title.c_str());
  for (const Recorder& r : recorders) {
    const std::vector<Sample>& samples = results.at(r.name);
    const std::vector<double> latency = collect(samples, [](const Sample& s) { return s.latencyMs; });
    const std::vector<double> reference = collect(results.at(r.versus), [](const Sample& s) { return s.latencyMs; });
    int heard = 0, bursts = 0;
    for (const Sample& s : samples) {
      heard += s.heard;
      bursts += s.bursts;
    }
    std::printf("| %s | %s | %s%s | %d/%d |\n", r.name.c_str(), periodCell(samples).c_str(),
                spread(latency, 1).c_str(), ratio(latency, reference).c_str(), heard, bursts);
  }
}

// Every recorder of `group` once, rotated by `round` so none always runs first.
void runRound(Bench& bench, const std::vector<Recorder>& group, int round, std::chrono::milliseconds length,
              bench::TonePlayer* players[3], Results& results) {
  for (std::size_t i = 0; i < group.size(); ++i) {
    const Recorder& r = group[(i + static_cast<std::size_t>(round)) % group.size()];
    std::fprintf(stderr, "round %d: %s\n", round + 1, r.name.c_str());
    if (r.player == microphoneFeed) players[microphoneFeed]->play(true);
    Sample sample = bench.measure(r, length);
    if (r.player == microphoneFeed) players[microphoneFeed]->play(false);
    if (!sample.failure.empty()) std::fprintf(stderr, "%s\n", sample.failure.c_str());
    if (!sample.periodMs) std::fprintf(stderr, "  period: %s\n", sample.periodWhy.c_str());
    results[r.name].push_back(std::move(sample));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = "pipewire";
  int rounds = 5;
  int windowSeconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--server") kind = argv[i + 1];
    if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--window") windowSeconds = std::max(2, std::atoi(argv[i + 1]));
  }
  fixture::PrivateServer server(kind == "pulseaudio" ? fixture::ServerKind::pulseaudio : fixture::ServerKind::pipewire,
                                fixture::ServerFlavour::bare);
  const bool pipewire = server.kind() == fixture::ServerKind::pipewire;
  const std::string address = server.var("PULSE_SERVER");
  // PulseAudio takes a corked stream's latency into the sink's too: the
  // player asking 10 ms exists only for its own table.
  std::optional<bench::TonePlayer> longPlayer(std::in_place, address, "sandbox_out", std::nullopt);
  std::optional<bench::TonePlayer> shortPlayer;
  bench::TonePlayer microphone(address, "mic_feed", std::nullopt);
  bench::TonePlayer* players[3] = {&*longPlayer, nullptr, &microphone};
  longPlayer->play(true);

  auto parecOn = [](const std::string& device, std::optional<int> latencyMs) {
    std::vector<std::string> args{"--raw", "--format=s16le", "--rate=16000", "--channels=1", "--device=" + device};
    if (latencyMs) args.push_back("--latency-msec=" + std::to_string(*latencyMs));
    return args;
  };
  auto pwRecordOn = [](const std::string& node, std::optional<int> latencyMs) {
    std::vector<std::string> args{"--rate=16000", "--channels=1", "--format=s16", "--target=" + node,
                                  "-P", "{ stream.capture.sink=true }"};
    if (latencyMs) args.push_back("--latency=" + std::to_string(*latencyMs) + "ms");
    args.push_back("-");
    return args;
  };
  const std::string path = "OSKELT_PINDREL_AUDIO_PATH";
  const std::string monitor = "sandbox_out.monitor";
  // parec at its default asks a fragment of about 2 s.
  constexpr auto slowParec = 6000ms;
  std::vector<Recorder> system = {
      {"parec-10", "parec", parecOn(monitor, 10), longOutput, "parec-10"},
      {"parec-43", "parec", parecOn(monitor, 43), longOutput, "parec-10"},
      {"parec default", "parec", parecOn(monitor, std::nullopt), longOutput, "parec-10", {}, slowParec},
      {"oskelt", OSKELT_PATH, {}, longOutput, "parec-10", {path}},
  };
  std::vector<Recorder> microphoneRecorders = {
      {"parec-100 virtual_mic", "parec", parecOn("virtual_mic", 100), microphoneFeed, "parec-100 virtual_mic"},
      {"pindrel", PINDREL_PATH, {}, microphoneFeed, "parec-100 virtual_mic", {path}},
  };
  if (pipewire) {
    system.push_back({"oskelt pulse", OSKELT_PATH, {}, longOutput, "parec-10", {path + "=pulse"}});
    system.push_back({"oskelt pipewire", OSKELT_PATH, {}, longOutput, "parec-10", {path + "=pipewire"}});
    system.push_back({"pw-record-10", "pw-record", pwRecordOn("sandbox_out", 10), longOutput, "parec-10"});
    system.push_back({"pw-record default", "pw-record", pwRecordOn("sandbox_out", std::nullopt), longOutput, "parec-10"});
    microphoneRecorders.push_back({"pindrel pulse", PINDREL_PATH, {}, microphoneFeed, "parec-100 virtual_mic", {path + "=pulse"}});
    microphoneRecorders.push_back(
        {"pindrel pipewire", PINDREL_PATH, {}, microphoneFeed, "parec-100 virtual_mic", {path + "=pipewire"}});
  }
  const std::vector<Recorder> baselines = {
      {"player alone", "", {}, longOutput, ""},
      {"player and microphone feed", "", {}, microphoneFeed, ""},
  };
  std::vector<Recorder> main = baselines;
  main.insert(main.end(), system.begin(), system.end());
  main.insert(main.end(), microphoneRecorders.begin(), microphoneRecorders.end());
  std::vector<Recorder> beside10;
  for (Recorder r : system) {
    r.player = shortOutput;
    beside10.push_back(r);
  }

  Bench bench(server, players);
  Results results;
  Results results10;
  const auto length = std::chrono::milliseconds(windowSeconds * 1000);
  for (int round = 0; round < rounds; ++round) runRound(bench, main, round, length, players, results);
  longPlayer.reset();
  shortPlayer.emplace(address, "sandbox_out", 10);
  shortPlayer->play(true);
  players[longOutput] = nullptr;
  players[shortOutput] = &*shortPlayer;
  bench = Bench(server, players);
  // Latency alone: shorter windows are enough.
  for (int round = 0; round < rounds; ++round) runRound(bench, beside10, round, length / 2, players, results10);

  const std::string server_ = fixture::kindName(server.kind());
  const std::string shape = std::to_string(rounds) + " rounds of " + std::to_string(windowSeconds) +
                            " s windows; median (min-max) over the rounds, xN against " ;
  printBaselines(baselines, results);
  printMain(server_ + ", player at the server's default buffer: system audio (sandbox_out.monitor), " + shape + "parec-10",
            system, results, {{longOutput, "player alone"}});
  printMain(server_ + ", microphone (virtual_mic), " + shape + "parec-100", microphoneRecorders, results,
            {{microphoneFeed, "player and microphone feed"}});
  printLatencies(server_ + ", player asking 10 ms: system audio, " + std::to_string(rounds) + " rounds of " +
                     std::to_string(windowSeconds / 2) + " s windows, xN against parec-10",
                 beside10, results10);
  return 0;
}
