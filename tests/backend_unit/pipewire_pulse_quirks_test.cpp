// What only pipewire-pulse needs of a recording, decided apart from the
// connections: when a state that names a missing default is read again,
// when the probes' answers make this connection stale, and which clients'
// coming asks for probes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/pipewire_pulse_quirks.h"

namespace {

using pulse::ComingClients;
using pulse::Defaults;
using pulse::ProbeVerdicts;

// Builds a server that has one output, "speakers", and one input, "mic". The two default names are
// stored as given and never checked against those entries, so a caller makes a default missing
// simply by naming something else.
audio::ServerSnapshot state(bool onPipewire, const std::string& defaultSink, const std::string& defaultSource) {
  audio::ServerSnapshot snapshot;
  snapshot.onPipewire = onPipewire;
  snapshot.defaultSink = defaultSink;
  snapshot.defaultSource = defaultSource;
  audio::SinkEntry speakers;
  speakers.traits.name = "speakers";
  speakers.monitor = "speakers.monitor";
  snapshot.sinks.push_back(speakers);
  audio::SourceEntry mic;
  mic.name = "mic";
  snapshot.sources.push_back(mic);
  return snapshot;
}

TEST(UnsettledDefaults, AMissingDefaultOnPipewireIsReadAgainForAWhile) {
  struct Case {
    const char* what;
    bool onPipewire;
    std::string sink, source;
    bool readAgain;
  };
  // A default is missing when its name is not among the listed devices: "gone" is no source here,
  // since the only one is "mic". Either side alone is enough to ask for another reading. The last
  // row has both sides missing and still expects false, because onPipewire is checked too.
  const Case cases[] = {
      {"both defaults there", true, "speakers", "mic", false},
      {"the default output missing", true, "@DEFAULT_SINK@", "mic", true},
      {"the default input missing", true, "speakers", "gone", true},
      {"PulseAudio names what it has, or nothing to wait for", false, "@DEFAULT_SINK@", "gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh object for each row, since it counts readings across calls and one row's count must
    // not reach the next.
    pulse::UnsettledDefaults unsettled;
    EXPECT_EQ(unsettled.readAgain(state(c.onPipewire, c.sink, c.source)), c.readAgain);
  }
}

TEST(UnsettledDefaults, GivesUpAfterThirtyReadingsInARowAndStartsAgainOnceSettled) {
  pulse::UnsettledDefaults unsettled;
  const audio::ServerSnapshot missing = state(true, "@DEFAULT_SINK@", "mic");
  // The limit is inclusive: readings 1 to 30 with the default missing all ask for another, and the
  // 31st, on the next line, is the first to be refused.
  for (int read = 1; read <= 30; ++read) EXPECT_TRUE(unsettled.readAgain(missing)) << "reading " << read;
  EXPECT_FALSE(unsettled.readAgain(missing));
  // A settled state needs no further reading, and it also clears the count. The line after proves
  // the second part: without the reset, that missing state would follow 31 others and be refused
  // as well.
  EXPECT_FALSE(unsettled.readAgain(state(true, "speakers", "mic")));
  EXPECT_TRUE(unsettled.readAgain(missing));
}

// One probe: what the new client saw, and what this connection answered
// when asked again (not asked where the probe agreed or saw nothing).
struct Probe {
  // Empty when the probe could not ask, which counts as no disagreement.
  std::optional<Defaults> seen;
  // Empty has two meanings: after an agreeing probe it is never looked at, and after a disagreeing
  // one it says that this connection could not answer, which leads to "read again".
  std::optional<Defaults> own;
};

TEST(ProbeVerdicts, OnlyTwoProbesInARowThatSawTheSameMakeTheConnectionStale) {
  const Defaults known{"speakers", "speakers.monitor"};
  const Defaults headset{"headset", "headset.monitor"};
  const Defaults other{"other", "other.monitor"};
  struct Case {
    const char* what;
    std::vector<Probe> probes;
    // The order matters as well as the content, because a verdict depends on the probes before it:
    // {headset, known} gives "later" the first time and "stale" when it directly follows its like.
    std::vector<std::string> verdicts;  // "agrees", "read again", "later", "stale", per probe
  };
  const Case cases[] = {
      {"a probe that agrees asks nothing", {{known, {}}}, {"agrees"}},
      {"a probe that could not ask asks nothing", {{std::nullopt, {}}}, {"agrees"}},
      {"this connection only behind: its state is read again", {{headset, headset}}, {"read again"}},
      {"this connection that cannot answer is read again", {{headset, std::nullopt}}, {"read again"}},
      {"one disagreement waits for the next probe", {{headset, known}}, {"later"}},
      {"two in a row that saw the same: stale", {{headset, known}, {headset, known}}, {"later", "stale"}},
      {"two in a row that saw different defaults: not yet", {{headset, known}, {other, known}}, {"later", "later"}},
      {"an agreeing probe between them starts the count again",
       {{headset, known}, {known, {}}, {headset, known}}, {"later", "agrees", "later"}},
      {"a read between them starts the count again",
       {{headset, known}, {headset, headset}, {headset, known}}, {"later", "read again", "later"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeVerdicts verdicts;
    verdicts.restart();
    std::vector<std::string> got;
    for (const Probe& probe : c.probes) {
      // The two calls form a pair, and disagrees() must come first. ownAnswer() is given only this
      // connection's answer, so what the probe saw has to be kept in the object between them; that
      // is how headset followed by other stays "later" while headset twice becomes "stale".
      if (!verdicts.disagrees(probe.seen, known)) {
        got.emplace_back("agrees");
        continue;
      }
      switch (verdicts.ownAnswer(probe.own)) {
        case ProbeVerdicts::Own::stale: got.emplace_back("stale"); break;
        case ProbeVerdicts::Own::readAgain: got.emplace_back("read again"); break;
        case ProbeVerdicts::Own::probeLater: got.emplace_back("later"); break;
      }
    }
    // Comparing whole vectors also checks the number of verdicts, one for each probe.
    EXPECT_EQ(got, c.verdicts);
  }
}

TEST(ProbeVerdicts, ANewRoundOfProbesForgetsTheLastDisagreement) {
  const Defaults known{"speakers", "speakers.monitor"};
  const Defaults headset{"headset", "headset.monitor"};
  ProbeVerdicts verdicts;
  // An assertion that ends the test, because ownAnswer() has a meaning only after a disagreement.
  ASSERT_TRUE(verdicts.disagrees(headset, known));
  EXPECT_EQ(verdicts.ownAnswer(known), ProbeVerdicts::Own::probeLater);
  // Without this call the same disagreement would come twice in a row and the last answer would be
  // stale, as in the table above. A new round has to gather its own two.
  verdicts.restart();
  ASSERT_TRUE(verdicts.disagrees(headset, known));
  EXPECT_EQ(verdicts.ownAnswer(known), ProbeVerdicts::Own::probeLater);
}

// Steps: "came N" (the server told of client N), "ours N" (one of our probes
// connected as N), "ask" (no probe under way: did another client come?).
TEST(ComingClients, OnlyAnotherClientsComingAsksForProbes) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::vector<bool> answers;  // one per "ask"
  };
  // The server's word and our own knowledge of a probe's index can arrive in either order, so both
  // orders must cancel out. In "came 9", "came 12", "ours 9" the 9 is struck off afterwards and 12
  // still asks for probes. In the last row the ninth index pushes out the first, so client 1
  // passes for a stranger.
  const Case cases[] = {
      {"nothing came", {"ask"}, {false}},
      {"another client came", {"came 7", "ask"}, {true}},
      {"it is asked for once", {"came 7", "ask", "ask"}, {true, false}},
      {"our probe, known before it is told", {"ours 9", "came 9", "ask"}, {false}},
      {"our probe, told before it knew its index", {"came 9", "ours 9", "ask"}, {false}},
      {"our probe and another client together", {"came 9", "came 12", "ours 9", "ask"}, {true}},
      {"a client after our probe's coming was asked", {"ours 9", "came 9", "ask", "came 13", "ask"}, {false, true}},
      {"an older probe's index still counts as ours", {"ours 1", "ours 2", "ours 3", "came 1", "ask"}, {false}},
      {"only the latest eight probes are remembered",
       {"ours 1", "ours 2", "ours 3", "ours 4", "ours 5", "ours 6", "ours 7", "ours 8", "ours 9", "came 1", "ask"},
       {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComingClients coming;
    std::vector<bool> answers;
    for (const std::string& step : c.steps) {
      if (step == "ask") {
        // Asking also uses up the answer: after "came 7" the first ask gives true and the second
        // false.
        answers.push_back(coming.anotherCame());
      } else if (step.rfind("came ", 0) == 0) {
        // "came " and "ours " are both five characters long, so the same offset finds the number
        // in either kind of step.
        coming.came(static_cast<std::uint32_t>(std::stoul(step.substr(5))));
      } else {
        coming.ourProbe(static_cast<std::uint32_t>(std::stoul(step.substr(5))));
      }
    }
    EXPECT_EQ(answers, c.answers);
  }
}

}  // namespace
