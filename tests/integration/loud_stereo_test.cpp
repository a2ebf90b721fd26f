// Loud stereo mixed down to one channel: the server gives the mean of the
// channels, as the conversion does for two channels, so correlated content
// near full scale comes out at its level and never clips, on either server.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>

#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::TonePlayer;

class LoudStereo : public runs::WithServer {};

double clippedShare(const std::vector<std::int16_t>& samples) {
  const auto clipped = std::count_if(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) >= 32700; });
  return samples.empty() ? 1.0 : double(clipped) / double(samples.size());
}

TEST_F(LoudStereo, MixesDownToTheMeanWithoutClipping) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    const char* sink;
    double frequency;
  };
  const Case cases[] = {
      {"oskelt, one channel asked of the server", OSKELT_PATH, {}, "sandbox_out", 440},
      {"oskelt, two channels mixed by the conversion", OSKELT_PATH, {"--channels", "2"}, "sandbox_out", 440},
      {"pindrel from a stereo input", PINDREL_PATH, {}, "mic_feed", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TonePlayer tone(*server, c.sink, {{c.frequency, 0.9}, {c.frequency, 0.9}});
    tone.start();
    auto child = runs::start(c.program, c.args, server->env());
    ASSERT_TRUE(child->waitStdoutBytes(3200, 20s)) << child->stderrText();
    const std::vector<std::int16_t> samples = runs::samplesOfTone(*child, 16000, c.frequency, 1500ms);
    ASSERT_GT(samples.size(), 16000u) << "the tone never came: " << child->stderrText() << "players:\n"
                                      << server->pactl({"list", "short", "sink-inputs"}) << "recorders:\n"
                                      << server->pactl({"list", "short", "source-outputs"});
    EXPECT_LT(clippedShare(samples), 0.001);
    // The level where the tone is whole: a test player held up by a busy
    // machine leaves holes in what the sink plays, which the capture owes
    // as they are.
    const fixture::WholeTone whole = fixture::wholeTone(samples, 16000, c.frequency);
    EXPECT_GE(whole.windows * 2, whole.of) << "too few whole windows in " << runs::heard(samples, 16000);
    EXPECT_NEAR(whole.amplitude, 0.9, 0.05);
  }
}

}  // namespace
