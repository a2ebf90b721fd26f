// A running capture while the audio graph changes under it, as it does on a
// desktop: outputs and inputs come and go, defaults change, a sink is
// suspended, the server dies and comes back. Whatever happens, the PCM keeps
// the clock (bytes at the nominal rate, no long gap between writes) and comes
// only from the right kind of source: never the microphone's tone in system
// audio, never an output's tone in the microphone's stream.
#include <gmock/gmock.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "desk.h"
#include "pactl_output.h"
#include "pcm_pace.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::Clock;
using fixture::PrivateServer;
using fixture::ServerKind;
using fixture::TonePlayer;
using runs::Desk;

constexpr double outputTone = 440;       // sandbox_out, the default output
constexpr double otherOutputTone = 660;  // an output plugged in by the test
constexpr double micTone = 1000;         // mic_feed, heard through virtual_mic
constexpr double otherMicTone = 1500;    // a second microphone
constexpr double silence = 0;
constexpr double rate = 16000;

struct Step {
  std::chrono::milliseconds after;  // the previous step's end, or the first PCM byte
  std::function<void(Desk&)> act;
};

// What the PCM holds between two moments, each given as a step's end (-1:
// the first byte) plus an offset.
struct Expect {
  int afterStep;
  std::chrono::milliseconds from, to;
  double tone;  // silence: all zeros
  // PipeWire 0.3 leaves a stream on a monitor silent once its output has been
  // suspended and resumed (parec's too); only a new stream hears it again.
  // 1.4 goes on delivering the output's audio through it.
  bool onPipewire03 = true;
};

struct Scenario {
  const char* name;
  bool oskelt;
  std::vector<std::string> args;
  std::function<void(Desk&)> setUp;
  std::vector<Step> steps;
  std::vector<Expect> expects;
  std::vector<double> forbidden;  // tones that must never appear, not for one sample
};

// The share of 50 ms pieces that carry the tone at about the level it is
// played at: a busy machine may starve a player now and then, a wrong source
// never carries it.
double toneShare(const std::vector<std::int16_t>& samples, double tone) {
  const std::size_t piece = 800;
  std::size_t pieces = 0, toned = 0;
  for (std::size_t i = 0; i + piece <= samples.size(); i += piece, ++pieces) {
    const std::span<const std::int16_t> part(samples.data() + i, piece);
    if (fixture::toneAmplitude(part, rate, tone) > 0.3) ++toned;
  }
  return pieces == 0 ? 0.0 : double(toned) / double(pieces);
}

// Per 50 ms piece: the tone, silence, or something else; for failure messages.
std::string profile(const std::vector<std::int16_t>& samples, double tone) {
  std::string marks;
  for (std::size_t i = 0; i + 800 <= samples.size(); i += 800) {
    const std::span<const std::int16_t> part(samples.data() + i, 800);
    marks += fixture::toneAmplitude(part, rate, tone) > 0.3 ? 'T' : fixture::rms(part) < 0.01 ? '.' : '?';
  }
  return marks;
}

void runScenario(PrivateServer& server, const Scenario& s) {
  SCOPED_TRACE(s.name);
  Desk desk(server);
  desk.remember("sandbox_out", outputTone);
  desk.remember("mic_feed", micTone);
  desk.play("sandbox_out", outputTone);
  desk.play("mic_feed", micTone);
  if (s.setUp) s.setUp(desk);

  auto child = runs::start(s.oskelt ? OSKELT_PATH : PINDREL_PATH, s.args, server.env());
  ASSERT_TRUE(child->waitStdoutBytes(2, 20s)) << child->stderrText();
  const Clock::time_point firstByte = child->stdoutChunks().front().at;
  std::vector<Clock::time_point> stepEnds;
  // The graph a little after each step, for a failure to show where the
  // capture stood.
  std::vector<std::string> graphs;
  for (const Step& step : s.steps) {
    std::this_thread::sleep_until((stepEnds.empty() ? firstByte : stepEnds.back()) + step.after);
    step.act(desk);
    stepEnds.push_back(Clock::now());
    std::this_thread::sleep_until(stepEnds.back() + 600ms);
    graphs.push_back(server.graph());
  }
  std::this_thread::sleep_until(stepEnds.empty() ? Clock::now() + 4500ms : stepEnds.back() + 4500ms);
  const Clock::time_point end = Clock::now();
  child->signal(SIGTERM);
  EXPECT_TRUE(child->waitExit(10s).exitedWith(0));

  // The lines a parent parses are the same as on a still graph.
  const auto lines = runs::lines(child->stderrText());
  if (s.oskelt) {
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre(runs::oskeltStartLine(), runs::oskeltFormatLine()));
  } else {
    EXPECT_EQ(lines.back(), runs::pindrelStartLine);
  }

  // The clock: bytes at the nominal rate from the first byte on, and no gap
  // between writes longer than the program's bound.
  const std::vector<fixture::Chunk> chunks = child->stdoutChunks();
  const fixture::Pace pace = fixture::paceUntil(chunks, end);
  const std::size_t bytes = pace.bytes;
  const Clock::duration longestGap = pace.longestGap;
  // Counted in whole writes, the bytes can tell the clock to one buffer and
  // no better (pindrel's is 100 ms, 1.4 % of a run): 2 % beyond that.
  const double seconds = pace.seconds;
  const double bufferSeconds = s.oskelt ? 0.010 : 0.100;
  EXPECT_NEAR(double(bytes) / (2 * rate * seconds), 1.0, 0.02 + bufferSeconds / seconds)
      << bytes << " bytes over " << seconds << " s";
  EXPECT_LE(longestGap, s.oskelt ? 250ms : 350ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count() << " ms";

  // The source: never a forbidden tone, at sample resolution.
  const std::vector<std::int16_t> all = fixture::fromS16le(child->stdoutBytes());
  std::size_t longestForbidden = 0;
  for (double tone : s.forbidden) {
    const std::size_t run = fixture::longestSineRun(all, tone, rate);
    longestForbidden = std::max(longestForbidden, run);
    EXPECT_LT(run, 24u) << tone << " Hz appeared";
  }
  // The figures, for the record of what each server does.
  std::printf("[ measured ] %s on %s: %.4f of the clock, longest gap %lld ms, longest forbidden run %zu samples\n",
              s.name, fixture::kindName(server.kind()).c_str(), double(bytes) / (2 * rate * seconds),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()),
              longestForbidden);
  // And the expected audio where the graph has settled.
  for (const Expect& e : s.expects) {
    if (!e.onPipewire03 && server.pipewireBefore1()) continue;
    const Clock::time_point base = e.afterStep < 0 ? firstByte : stepEnds.at(e.afterStep);
    const std::vector<std::int16_t> window = fixture::arrivedBetween(chunks, base + e.from, base + e.to);
    ASSERT_GT(window.size(), 1600u) << "too little PCM after step " << e.afterStep;
    if (e.tone == silence) {
      EXPECT_EQ(fixture::rms(window), 0.0) << "after step " << e.afterStep;
    } else {
      // From the step on until the next: when the tone came, if it came.
      const Clock::time_point until =
          e.afterStep + 1 < static_cast<int>(stepEnds.size()) ? stepEnds.at(e.afterStep + 1) : end;
      EXPECT_GE(toneShare(window, e.tone), 0.7)
          << e.tone << " Hz after step " << e.afterStep << ": " << profile(window, e.tone) << " ("
          << runs::heard(window, rate) << "); in 50 ms pieces from the step on: "
          << profile(fixture::arrivedBetween(chunks, base, until), e.tone) << "\nstderr:\n" << child->stderrText()
          << (e.afterStep >= 0 ? "the graph 0.6 s after the step:\n" + graphs.at(e.afterStep) : std::string());
    }
  }
}

Step after(int ms, std::function<void(Desk&)> act) { return Step{std::chrono::milliseconds(ms), std::move(act)}; }
Expect expect(int afterStep, int fromMs, int toMs, double tone) {
  return Expect{afterStep, std::chrono::milliseconds(fromMs), std::chrono::milliseconds(toMs), tone};
}
std::function<void(Desk&)> defaultSink(std::string name) {
  return [name](Desk& d) { d.setDefaultSink(name); };
}
std::function<void(Desk&)> defaultSource(std::string name) {
  return [name](Desk& d) { d.pactl({"set-default-source", name}); };
}
void plugVirtualMic(Desk& d) { d.plugMicrophone("virtual_mic", "mic_feed", micTone); }

std::vector<Scenario> scenarios() {
  const std::vector<double> noMicrophone{micTone, otherMicTone};
  const std::vector<double> noOutput{outputTone, otherOutputTone};
  return {
      {"oskelt: the default output is unplugged",
       true,
       {},
       [](Desk& d) {
         d.plugOutput("headset", otherOutputTone);
         d.setDefaultSink("headset");
       },
       {after(1500, [](Desk& d) { d.unplugOutput("headset"); })},
       {expect(-1, 300, 1400, otherOutputTone), expect(0, 1000, 2800, outputTone)},
       noMicrophone},
      {"oskelt: the default output is switched back and forth",
       true,
       {},
       [](Desk& d) { d.plugOutput("headset", otherOutputTone); },
       {after(1000, defaultSink("headset")), after(1200, defaultSink("sandbox_out")), after(1200, defaultSink("headset")),
        after(1200, defaultSink("sandbox_out"))},
       {expect(-1, 200, 900, outputTone), expect(0, 400, 1100, otherOutputTone), expect(1, 400, 1100, outputTone),
        expect(2, 400, 1100, otherOutputTone), expect(3, 400, 1300, outputTone)},
       noMicrophone},
      {"oskelt: an output is plugged, made the default and unplugged",
       true,
       {},
       {},
       {after(1000, [](Desk& d) { d.plugOutput("headset", otherOutputTone); }), after(1000, defaultSink("headset")),
        after(1500, [](Desk& d) { d.unplugOutput("headset"); })},
       {expect(-1, 200, 900, outputTone), expect(1, 500, 1400, otherOutputTone), expect(2, 1000, 1900, outputTone)},
       noMicrophone},
      {"oskelt: the output is suspended and resumed",
       true,
       {},
       {},
       {after(1000, [](Desk& d) { d.pactl({"suspend-sink", "sandbox_out", "1"}); }),
        after(2000, [](Desk& d) { d.pactl({"suspend-sink", "sandbox_out", "0"}); })},
       {expect(-1, 200, 900, outputTone), Expect{1, 1000ms, 1900ms, outputTone, false}},
       noMicrophone},
      {"pindrel: the default input is switched",
       false,
       {},
       [](Desk& d) { d.plugMicrophone("second_mic", "second_feed", otherMicTone); },
       // pindrel's new stream fills its first 100 ms buffer before anything
       // comes: with both Debian suites side by side the new input's tone has
       // come as late as 0.85 s after the switch.
       {after(1000, defaultSource("second_mic")), after(2000, defaultSource("virtual_mic"))},
       {expect(-1, 200, 900, micTone), expect(0, 900, 1900, otherMicTone), expect(1, 900, 1900, micTone)},
       noOutput},
      {"pindrel: the last real input is unplugged and plugged again",
       false,
       {},
       {},
       {after(1000, [](Desk& d) { d.unplugMicrophone("virtual_mic"); }),
        after(2000, [](Desk& d) {
          plugVirtualMic(d);
          d.pactl({"set-default-source", "virtual_mic"});
        })},
       {expect(-1, 200, 900, micTone), expect(0, 700, 1900, silence), expect(1, 1000, 1900, micTone)},
       noOutput},
      {"pindrel: no real input at the start, then one is plugged",
       false,
       {},
       [](Desk& d) { d.unplugMicrophone("virtual_mic"); },
       {after(1500, [](Desk& d) {
         plugVirtualMic(d);
         d.pactl({"set-default-source", "virtual_mic"});
       })},
       {expect(-1, 200, 1400, silence), expect(0, 1000, 1900, micTone)},
       noOutput},
      {"pindrel --uid: its input is unplugged and plugged again",
       false,
       {"--uid", "virtual_mic"},
       [](Desk& d) { d.plugMicrophone("second_mic", "second_feed", otherMicTone); },
       {after(1000, [](Desk& d) { d.unplugMicrophone("virtual_mic"); }), after(2000, plugVirtualMic)},
       {expect(-1, 200, 900, micTone), expect(0, 700, 1900, silence), expect(1, 1000, 1900, micTone)},
       {outputTone, otherOutputTone, otherMicTone}},
      {"oskelt: the server is killed and started again",
       true,
       {},
       {},
       {after(1500, [](Desk& d) { d.killServer(); }), after(1000, [](Desk& d) { d.startServerAgain(); })},
       {expect(-1, 300, 1400, outputTone), expect(0, 300, 900, silence), expect(1, 2000, 3000, outputTone)},
       noMicrophone},
      {"pindrel: the server is killed and started again",
       false,
       {},
       {},
       {after(1500, [](Desk& d) { d.killServer(); }), after(1000, [](Desk& d) { d.startServerAgain(); })},
       {expect(-1, 300, 1400, micTone), expect(0, 300, 900, silence), expect(1, 2000, 3000, micTone)},
       noOutput},
  };
}

class MovingGraph : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MovingGraph, TheClockKeepsAndTheSourceIsRight) {
  const Scenario scenario = scenarios().at(GetParam());
  const std::unique_ptr<PrivateServer> server = PrivateServer::startOrSkip();
  if (!server) return;
  runScenario(*server, scenario);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MovingGraph, ::testing::Range<std::size_t>(0, scenarios().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           std::string name = scenarios().at(param.param).name;
                           std::string id;
                           for (char c : name) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return id;
                         });

}  // namespace
