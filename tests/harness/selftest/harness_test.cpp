// The integration fixture proved against itself and a real private audio server.
#include "child_process.h"
#include "pcm_analysis.h"
#include "private_server.h"
#include "proc_info.h"
#include "tone.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::ChildOptions;
using fixture::ChildProcess;
using fixture::ExitResult;
using fixture::PrivateServer;
using fixture::TonePlayer;

// Proves the harness in layers: the PCM measures on computed sines, ChildProcess on ordinary
// programs, then PrivateServer and TonePlayer on a running audio server. A server test first calls
// startServer and returns at once when that yields false. Most sound checks play a tone into a
// sink, capture a source with parec through record, and measure the decoded samples at kRate. The
// child and server tests share one fixture, whose TearDown drops the server before it compares
// descriptors and looks for zombies, so whatever the server held must be released by its
// destructor.
constexpr int kRate = 16000;

// The iterator's own descriptor is listed too, so the count is one too high. Both calls include
// it, and comparing them cancels it out.
std::size_t openFdCount() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

std::vector<pid_t> zombieChildren() {
  std::vector<pid_t> zombies;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // /proc also holds names such as "self" and "meminfo"; only all-digit names are pids, and stol
    // would throw on the others.
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    auto pid = static_cast<pid_t>(std::stol(name));
    auto stat = fixture::processStat(pid);
    // A process may vanish between the listing and this read, in which case stat is empty. The
    // parent check leaves out zombies that belong to other processes.
    if (stat && stat->state == 'Z' && stat->parent == getpid()) zombies.push_back(pid);
  }
  return zombies;
}

// Processes whose environment places them in `dir`: what a server started there runs as.
std::vector<pid_t> processesLivingIn(const std::string& dir) {
  std::vector<pid_t> found;
  const std::string marker = "XDG_RUNTIME_DIR=" + dir;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // If the process has gone or its environment may not be read, the stream fails and the loop
    // below finds nothing, so the process is passed over.
    std::ifstream in(entry.path() / "environ");
    // Entries in environ end with a NUL byte, not a line feed. Comparing a whole entry keeps
    // directory "/x/a" from matching "/x/ab".
    for (std::string var; std::getline(in, var, '\0');) {
      if (var == marker) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// Cells are read and overwritten until the one at index remains: for "5\tmic_feed\tidle" and index
// 1, "5" is replaced by "mic_feed" and the loop stops. A line too short for index still
// contributes a value, so the result has one entry per line.
std::vector<std::string> column(const std::string& table, std::size_t index) {
  std::vector<std::string> values;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::string cell;
    for (std::size_t i = 0; i <= index && std::getline(cells, cell, '\t'); ++i) {
    }
    values.push_back(cell);
  }
  return values;
}

// `length` of s16le at kRate from `source`, after dropping the first `settle`.
std::vector<std::int16_t> record(const PrivateServer& server, const std::string& source, int channels,
                                 std::chrono::milliseconds length, std::chrono::milliseconds settle = 300ms) {
  ChildProcess parec("parec",
                     {"--raw", "--format=s16le", "--rate=" + std::to_string(kRate), "--channels=" + std::to_string(channels),
                      "--latency-msec=20", "--device=" + source},
                     server.env());
  auto frameBytes = static_cast<std::size_t>(2 * channels);
  // Counts frames, not samples or bytes: 300 ms gives 300 * 16000 / 1000 = 4800 frames, whatever
  // the number of channels.
  auto framesFor = [](std::chrono::milliseconds ms) { return static_cast<std::size_t>(ms.count() * kRate / 1000); };
  // One second of mono after the default settle needs (4800 + 16000) * 2 = 41600 bytes; stereo
  // needs twice that.
  std::size_t wanted = (framesFor(settle) + framesFor(length)) * frameBytes;
  // A timeout is recorded but does not end the function, so the result may be shorter than asked.
  // Callers that rely on the length check it themselves.
  EXPECT_TRUE(parec.waitStdoutBytes(wanted, 20s)) << "parec on " << source << ": " << parec.stderrText();
  // parec records until it is stopped. Its exit result is not judged, since the signal decides how
  // it ends.
  parec.signal(SIGTERM);
  parec.waitExit(10s);
  auto samples = fixture::fromS16le(parec.stdoutBytes());
  // Both limits are in samples, so frames are multiplied by channels: the default settle drops
  // 9600 samples of stereo. Clamping to what arrived keeps the iterators in range after a short
  // capture.
  std::size_t skip = std::min(samples.size(), framesFor(settle) * static_cast<std::size_t>(channels));
  std::size_t take = std::min(samples.size() - skip, framesFor(length) * static_cast<std::size_t>(channels));
  return {samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.begin() + static_cast<std::ptrdiff_t>(skip + take)};
}

// Every test leaves the process as it found it: no extra fd, no zombie child.
class CleanProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { fdsBefore_ = openFdCount(); }
  void TearDown() override {
    // The server is a member and would outlive this function, so without the reset its descriptors
    // and processes would be counted as leaks.
    server_.reset();
    EXPECT_EQ(openFdCount(), fdsBefore_) << "file descriptors leaked";
    EXPECT_EQ(zombieChildren(), std::vector<pid_t>{}) << "zombie children left";
  }
  // On false the test body has to return by itself, because a skip raised inside a helper leaves
  // only that helper.
  bool startServer() {
    server_ = PrivateServer::startOrSkip();
    return server_ != nullptr;
  }

  std::unique_ptr<PrivateServer> server_;

 private:
  std::size_t fdsBefore_ = 0;
};

// --- pcm_analysis on synthetic signals ---------------------------------------------

std::vector<std::int16_t> sine(double frequency, double amplitude, double seconds, double phase = 0.3) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    // amplitude is a fraction of full scale, so 0.5 peaks near 16384. It must not exceed 1, or the
    // rounded value would no longer fit 16 bits.
    samples[i] = static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(2 * std::numbers::pi * frequency * t + phase)));
  }
  return samples;
}

TEST(PcmAnalysis, DecodesLittleEndianWhateverTheHost) {
  // The low byte comes first: 0x01 0x80 is 0x8001, which is -32767. The eleventh byte has no
  // partner and yields no sample.
  const std::vector<std::uint8_t> bytes{0x01, 0x80, 0xff, 0x7f, 0x00, 0x00, 0xfe, 0xff, 0x34, 0x12, 0x99};
  EXPECT_EQ(fixture::fromS16le(bytes), (std::vector<std::int16_t>{-32767, 32767, 0, -2, 0x1234}));
}

TEST(PcmAnalysis, MeasuresFrequencyAndAmplitudeOfKnownTones) {
  struct Case {
    double frequency, amplitude, seconds;
  };
  // 440.7 Hz for one second and 97.3 Hz for two (194.6 cycles) end in mid-cycle, so the measures
  // cannot rely on whole periods. 5123 Hz times 1.5 is 7684.5 Hz, still below the 8000 Hz limit of
  // this rate.
  for (const Case c : {Case{440.0, 0.5, 1.0}, Case{440.7, 0.1, 1.0}, Case{1000.0, 0.25, 1.5}, Case{97.3, 0.9, 2.0},
                       Case{5123.0, 0.05, 1.0}}) {
    SCOPED_TRACE(c.frequency);
    auto tone = sine(c.frequency, c.amplitude, c.seconds);
    EXPECT_NEAR(fixture::dominantFrequency(tone, kRate), c.frequency, 0.5);
    EXPECT_NEAR(fixture::toneAmplitude(tone, kRate, c.frequency), c.amplitude, 0.01 * c.amplitude + 1e-4);
    EXPECT_NEAR(fixture::rms(tone), c.amplitude / std::sqrt(2.0), 0.01 * c.amplitude + 1e-4);
    EXPECT_LT(fixture::toneAmplitude(tone, kRate, c.frequency * 1.5), 0.01 * c.amplitude + 1e-4);
  }
  // Silence has no loudest frequency; the measure must answer exactly 0 for it.
  EXPECT_EQ(fixture::dominantFrequency(std::vector<std::int16_t>(kRate, 0), kRate), 0.0);

  auto mix = sine(300.0, 0.2, 1.0);
  auto loud = sine(2000.0, 0.6, 1.0, 1.1);
  // The peaks add up to at most 0.8 of full scale, so the sum cannot wrap around.
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<std::int16_t>(mix[i] + loud[i]);
  EXPECT_NEAR(fixture::dominantFrequency(mix, kRate), 2000.0, 0.5);
  EXPECT_NEAR(fixture::toneAmplitude(mix, kRate, 300.0), 0.2, 0.005);
}

// --- ChildProcess --------------------------------------------------------------------

using ChildProcessTest = CleanProcessTest;

TEST_F(ChildProcessTest, TellsExitStatusFromDeathBySignal) {
  struct Case {
    std::string script;
    ExitResult::Kind kind;
    int code;
  };
  // Both streams are written before each ending, so the loop also shows that output survives a
  // death by signal.
  for (const auto& c : {Case{"printf out; printf err >&2; exit 3", ExitResult::Kind::exited, 3},
                        Case{"printf out; printf err >&2; kill -TERM $$", ExitResult::Kind::signaled, SIGTERM},
                        Case{"printf out; printf err >&2; exit 0", ExitResult::Kind::exited, 0}}) {
    SCOPED_TRACE(c.script);
    ChildProcess child("sh", {"-c", c.script}, fixture::mergedEnvironment({}));
    ExitResult result = child.waitExit(10s);
    EXPECT_EQ(result.kind, c.kind) << result.describe();
    EXPECT_EQ(result.code, c.code) << result.describe();
    auto out = child.stdoutBytes();
    EXPECT_EQ(std::string(out.begin(), out.end()), "out");
    EXPECT_EQ(child.stderrText(), "err");
  }
}

TEST_F(ChildProcessTest, SignalEndsTheProgramAndTimeoutKillsIt) {
  ChildProcess sleeper("sleep", {"30"}, fixture::mergedEnvironment({}));
  sleeper.signal(SIGINT);
  EXPECT_TRUE(sleeper.waitExit(10s).killedBy(SIGINT));

  ChildProcess stuck("sleep", {"30"}, fixture::mergedEnvironment({}));
  ExitResult result;
  // result is declared outside because the macro runs its statement in a scope of its own. The
  // stuck child also has to be dead and reaped by TearDown, or it would show up there.
  EXPECT_NONFATAL_FAILURE(result = stuck.waitExit(200ms), "did not exit");
  EXPECT_EQ(result.kind, ExitResult::Kind::timedOut);
}

TEST_F(ChildProcessTest, ClosedStdoutEndsTheWriterBySigpipeUnlessIgnored) {
  struct Case {
    bool ignoreSigpipe;
    bool killedBySigpipe;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.ignoreSigpipe);
    ChildProcess yes("yes", {}, fixture::mergedEnvironment({}), ChildOptions{.ignoreSigpipe = c.ignoreSigpipe, .intermediate = std::nullopt});
    // Waiting for a first page shows that yes has started and is writing; closing earlier would
    // test its start-up instead.
    ASSERT_TRUE(yes.waitStdoutBytes(4096, 10s));
    yes.closeStdout();
    ExitResult result = yes.waitExit(10s);
    if (c.killedBySigpipe) {
      EXPECT_TRUE(result.killedBy(SIGPIPE)) << result.describe();
    } else {
      EXPECT_TRUE(result.exitedWith(1)) << result.describe();
      EXPECT_NE(yes.stderrText().find("Broken pipe"), std::string::npos) << yes.stderrText();
    }
  }
}

TEST_F(ChildProcessTest, StampsEveryReadInOrder) {
  ChildProcess child("sh", {"-c", "printf a; sleep 0.3; printf bc"}, fixture::mergedEnvironment({}));
  ASSERT_TRUE(child.waitExit(10s).exitedWith(0));
  auto chunks = child.stdoutChunks();
  // The pause separates the two writes into two reads, and "bc" comes from a single printf, so it
  // arrives as one chunk.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(std::string(chunks[0].bytes.begin(), chunks[0].bytes.end()), "a");
  EXPECT_EQ(std::string(chunks[1].bytes.begin(), chunks[1].bytes.end()), "bc");
  // The limit is 50 ms below the script's pause because the first read may be stamped a little
  // late.
  EXPECT_GE(chunks[1].at - chunks[0].at, 250ms);
}

// The program prints its parent's pid, then again after each line on stdin.
constexpr const char* kPrintParent = "while :; do awk '{ print $4; fflush() }' /proc/$$/stat; read line || exit 0; done";

// The whole output is copied on every poll, but the search starts at consumed. "timeout" can never
// equal a pid, so a program that stays quiet fails the caller's comparison with a readable value.
std::string nextLine(ChildProcess& child, std::size_t& consumed) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto bytes = child.stdoutBytes();
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(consumed), bytes.end());
    if (auto nl = text.find('\n'); nl != std::string::npos) {
      consumed += nl + 1;
      return text.substr(0, nl);
    }
    std::this_thread::sleep_for(5ms);
  }
  return "timeout";
}

TEST_F(ChildProcessTest, IntermediateParentLeavesTheProgramToUs) {
  const auto self = std::to_string(getpid());
  // With a value, the intermediate exits by itself after that time; with an empty optional, it
  // stays until releaseIntermediate is called.
  for (std::optional<std::chrono::milliseconds> exitAfter : {std::optional{200ms}, std::optional<std::chrono::milliseconds>{}}) {
    SCOPED_TRACE(exitAfter ? "after a delay" : "on command");
    ChildProcess child("sh", {"-c", kPrintParent}, fixture::mergedEnvironment({}),
                       ChildOptions{.pipeStdin = true, .intermediate = fixture::IntermediateParent{exitAfter}});
    ASSERT_GT(child.pid(), 0);
    std::size_t consumed = 0;
    EXPECT_EQ(nextLine(child, consumed), std::to_string(child.intermediatePid()));
    if (exitAfter) {
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!child.intermediateGone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(child.intermediateGone());
      child.releaseIntermediate();
    }
    const std::uint8_t newline[] = {'\n'};
    // The script is blocked in read; the newline lets it go round once more and look up its parent
    // again. It must be sent only after the intermediate is gone, or the old parent could be
    // printed.
    ASSERT_TRUE(child.writeStdin(newline));
    EXPECT_EQ(nextLine(child, consumed), self);
    // End of input makes read fail, and the script then exits with 0.
    child.closeStdin();
    EXPECT_TRUE(child.waitExit(10s).exitedWith(0)) << child.stderrText();
  }
}

TEST_F(ChildProcessTest, ProgramSeesOnlyItsOwnDescriptors) {
  ChildProcess child("sh", {"-c", "ls /proc/self/fd"}, fixture::mergedEnvironment({}));
  ASSERT_TRUE(child.waitExit(10s).exitedWith(0));
  auto bytes = child.stdoutBytes();
  // 0-2, plus the directory ls itself has open.
  EXPECT_EQ(column(std::string(bytes.begin(), bytes.end()), 0), (std::vector<std::string>{"0", "1", "2", "3"}));
}

// --- PrivateServer and TonePlayer against the real server -----------------------------

using PrivateServerTest = CleanProcessTest;

TEST_F(PrivateServerTest, StartsWithTheSandboxObjectsAndDefaults) {
  if (!startServer()) return;
  const PrivateServer& server = *server_;
  std::string info = server.pactl({"info"});
  EXPECT_NE(info.find("Server String: " + server.var("PULSE_SERVER")), std::string::npos) << info;
  // The socket lies in the server's own directory. Together with the check above, this shows that
  // pactl reached this server and not the one of the user's session.
  EXPECT_EQ(server.var("PULSE_SERVER"), "unix:" + server.dir() + "/pulse/native");
  EXPECT_NE(info.find(server.kind() == fixture::ServerKind::pipewire ? "Server Name: PulseAudio (on PipeWire"
                                                                     : "Server Name: pulseaudio"),
            std::string::npos)
      << info;
  // The line feed belongs to the match: without it a longer name beginning with sandbox_out would
  // pass.
  EXPECT_NE(info.find("Default Sink: sandbox_out\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Default Source: virtual_mic\n"), std::string::npos) << info;

  // In pactl's short listing the name is the second cell, after the index. Comparing whole cells
  // keeps "sandbox_out.monitor" from counting as "sandbox_out".
  auto sinks = column(server.pactl({"list", "short", "sinks"}), 1);
  auto sources = column(server.pactl({"list", "short", "sources"}), 1);
  for (const char* sink : {"sandbox_out", "mic_feed"}) {
    EXPECT_NE(std::find(sinks.begin(), sinks.end(), sink), sinks.end()) << sink;
  }
  for (const char* source : {"sandbox_out.monitor", "mic_feed.monitor", "virtual_mic"}) {
    EXPECT_NE(std::find(sources.begin(), sources.end(), source), sources.end()) << source;
  }
  EXPECT_NE(server.pactl({"list", "sinks"}).find("Description: Sandbox Output\n"), std::string::npos);
  EXPECT_NE(server.pactl({"list", "sources"}).find("Description: Virtual Microphone\n"), std::string::npos);
}

// Recording stereo as mono: PulseAudio averages the channels, PipeWire adds them at
// -3 dB each, so two equal channels come out sqrt(2) louder there.
double monoGain(const PrivateServer& server) {
  // A tone of 0.5 on both channels is thus expected at 0.5 under PulseAudio and near 0.707 under
  // PipeWire. This holds only when both channels carry the same signal.
  return server.kind() == fixture::ServerKind::pipewire ? std::numbers::sqrt2 : 1.0;
}

TEST_F(PrivateServerTest, ToneReachesItsOwnPathAndNoOther) {
  if (!startServer()) return;
  struct Route {
    std::string sink, source, otherSource;
  };
  for (const auto& r : {Route{"sandbox_out", "sandbox_out.monitor", "virtual_mic"},
                        Route{"mic_feed", "virtual_mic", "sandbox_out.monitor"}}) {
    SCOPED_TRACE(r.sink + " -> " + r.source);
    TonePlayer tone(*server_, r.sink, {{440.0, 0.5}, {440.0, 0.5}});
    tone.start();
    std::vector<std::int16_t> other;
    // The other source is recorded while the tone plays, because its silence would prove nothing
    // afterwards.
    std::thread otherRecorder([&] { other = record(*server_, r.otherSource, 1, 1000ms); });
    auto heard = record(*server_, r.source, 1, 1000ms);
    // The join comes before the assertions: a failed ASSERT returns, and destroying a thread that
    // is still joinable ends the whole process. It also makes other ready to read.
    otherRecorder.join();
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(kRate));
    EXPECT_NEAR(fixture::dominantFrequency(heard, kRate), 440.0, 2.0);
    EXPECT_NEAR(fixture::toneAmplitude(heard, kRate, 440.0), 0.5 * monoGain(*server_), 0.05);
    ASSERT_EQ(other.size(), static_cast<std::size_t>(kRate));
    EXPECT_LT(fixture::rms(other), 0.001);
  }
}

TEST_F(PrivateServerTest, ChannelsCarryTheirOwnTone) {
  if (!startServer()) return;
  TonePlayer tone(*server_, "sandbox_out", {{440.0, 0.5}, {1000.0, 0.25}});
  tone.start();
  // Two channels are recorded as they are, without a mix to mono, so the expected levels need no
  // monoGain.
  auto stereo = record(*server_, "sandbox_out.monitor", 2, 1000ms);
  auto left = fixture::channelOf(stereo, 0, 2);
  auto right = fixture::channelOf(stereo, 1, 2);
  EXPECT_NEAR(fixture::dominantFrequency(left, kRate), 440.0, 2.0);
  EXPECT_NEAR(fixture::toneAmplitude(left, kRate, 440.0), 0.5, 0.05);
  EXPECT_LT(fixture::toneAmplitude(left, kRate, 1000.0), 0.01);
  EXPECT_NEAR(fixture::dominantFrequency(right, kRate), 1000.0, 2.0);
  EXPECT_NEAR(fixture::toneAmplitude(right, kRate, 1000.0), 0.25, 0.025);
  EXPECT_LT(fixture::toneAmplitude(right, kRate, 440.0), 0.01);
}

TEST_F(PrivateServerTest, BurstPlaysThenFallsSilent) {
  if (!startServer()) return;
  TonePlayer burst(*server_, "sandbox_out", {{660.0, 0.4}, {660.0, 0.4}});
  std::vector<std::int16_t> heard;
  // Recording starts before the burst and drops no settling time, so the burst's beginning is
  // kept.
  std::thread recorder([&] { heard = record(*server_, "sandbox_out.monitor", 1, 2500ms, 0ms); });
  std::this_thread::sleep_for(300ms);
  burst.playFor(500ms);
  EXPECT_TRUE(burst.waitDone(10s));
  recorder.join();
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(kRate * 5 / 2));
  // Where the burst sits depends on start-up latency; it must be there, and the tail silent.
  std::size_t window = kRate / 10;
  std::size_t loudWindows = 0;
  for (std::size_t at = 0; at + window <= heard.size(); at += window) {
    std::span<const std::int16_t> part(heard.data() + at, window);
    // A window partly filled with the tone measures in proportion, so 0.3 out of 0.4 asks for
    // about three quarters of it. A 500 ms burst fills four or five windows of 100 ms completely,
    // and the bounds of 3 and 6 leave one on either side.
    if (fixture::toneAmplitude(part, kRate, 660.0) > 0.3 * monoGain(*server_)) ++loudWindows;
  }
  EXPECT_GE(loudWindows, 3u);
  EXPECT_LE(loudWindows, 6u);
  // The last 8000 samples are half a second, so the burst must be over 2 s into the recording.
  std::span<const std::int16_t> tail(heard.data() + heard.size() - kRate / 2, kRate / 2);
  EXPECT_LT(fixture::rms(tail), 0.001);
}

TEST_F(PrivateServerTest, KillEndsTheServerAtOnce) {
  if (!startServer()) return;
  auto pids = server_->serverPids();
  ASSERT_FALSE(pids.empty());
  ChildProcess parec("parec", {"--raw", "--latency-msec=20", "--device=virtual_mic"}, server_->env());
  // The recorder must be receiving data before the kill; otherwise its failure could come from
  // never having connected.
  ASSERT_TRUE(parec.waitStdoutBytes(1000, 10s)) << parec.stderrText();
  server_->kill();
  EXPECT_FALSE(parec.waitExit(10s).exitedWith(0)) << "a recorder must notice its server's death";
  EXPECT_FALSE(server_->tryPactl({"info"}).ok());
  EXPECT_TRUE(server_->serverPids().empty());
  // Searching by environment also finds a helper process that serverPids does not list.
  EXPECT_EQ(processesLivingIn(server_->dir()), std::vector<pid_t>{});
}

TEST_F(PrivateServerTest, StopLeavesNothingBehind) {
  if (!startServer()) return;
  // Copied now, because the server object no longer exists when the directory is checked.
  std::string dir = server_->dir();
  auto pids = server_->serverPids();
  EXPECT_EQ(pids.size(), server_->kind() == fixture::ServerKind::pipewire ? 3u : 1u);
  // Neither list promises an order, so both are sorted before they are compared. Equality then
  // rules out an unlisted process as well as a listed one living elsewhere.
  std::sort(pids.begin(), pids.end());
  auto living = processesLivingIn(dir);
  std::sort(living.begin(), living.end());
  EXPECT_EQ(living, pids);

  // The destructor does the stopping under test; the reset in TearDown then finds an empty
  // pointer.
  server_.reset();
  EXPECT_EQ(processesLivingIn(dir), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(PrivateServerTest, ServersInDifferentDirectoriesStayApart) {
  if (!startServer()) return;
  // A local of the test body, so it is destroyed before TearDown counts descriptors and zombies.
  auto second = PrivateServer::startOrSkip();
  ASSERT_NE(second, nullptr);
  second->pactl({"load-module", "module-null-sink", "sink_name=only_in_second"});
  EXPECT_NE(second->pactl({"list", "short", "sinks"}).find("only_in_second"), std::string::npos);
  EXPECT_EQ(server_->pactl({"list", "short", "sinks"}).find("only_in_second"), std::string::npos);
}

TEST_F(PrivateServerTest, NoServerEnvironmentReachesNothing) {
  // A live server next to it must not be found by accident.
  if (!startServer()) return;
  ChildProcess pactl("pactl", {"info"}, fixture::noServerEnv());
  ExitResult result = pactl.waitExit(20s);
  // pactl has to give up by itself: a hang or a death by signal would not show that it found no
  // server.
  EXPECT_EQ(result.kind, ExitResult::Kind::exited) << result.describe();
  EXPECT_NE(result.code, 0);
  EXPECT_NE(pactl.stderrText().find("Connection"), std::string::npos) << pactl.stderrText();
}

}  // namespace
