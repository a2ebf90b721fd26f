// A default device whose first block comes at once, before the recording is
// even reported ready: a null source on PulseAudio, a driving null node on
// PipeWire. Each program starts on it several times, as it is and with every
// condition-variable wake-up late (the wait for the ready stream then always
// outlasts the first block, as it may on a loaded machine), and each time
// writes its lines and PCM and ends with 0 on SIGTERM.
#include <gmock/gmock.h>

#include <thread>

#include "environment.h"
#include "pipewire_output.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAreArray;

constexpr int starts = 5;

class PromptSource : public runs::WithServer {
 protected:
  // `name` made at once a default device of `kind` ("source" or "sink"):
  // PulseAudio's null devices render their first block as soon as they are
  // read; on PipeWire a null node that drives its own graph.
  void makePromptDefault(const std::string& kind, const std::string& name) {
    if (server->kind() == fixture::ServerKind::pulseaudio) {
      if (kind == "source") {
        server->pactl({"load-module", "module-null-source", "source_name=" + name});
      } else {
        runs::loadNullSink(*server, name);
      }
      server->pactl({"set-default-" + kind, name});
      return;
    }
    const std::string mediaClass = kind == "source" ? "Audio/Source/Virtual" : "Audio/Sink";
    server->runChecked("pw-cli", {"create-node", "adapter",
                                  "{ factory.name=support.null-audio-sink node.name=" + name + " media.class=" +
                                      mediaClass + " node.driver=true object.linger=true audio.position=[FL,FR] }"});
    // Typed: WirePlumber 0.4 leaves an untyped choice aside once it has a default.
    server->runChecked("pw-metadata", {"-n", "default", "0", "default.configured.audio." + kind,
                                       "{ \"name\": \"" + name + "\" }", "Spa:String:JSON"});
    const auto deadline = fixture::Clock::now() + 10s;
    while (fixture::metadataName(server->runChecked("pw-metadata", {"-n", "default"}), "default.audio." + kind) !=
           name) {
      ASSERT_LT(fixture::Clock::now(), deadline) << "the session manager never made " << name << " the default";
      std::this_thread::sleep_for(50ms);
    }
  }

  void startsAndEndsCleanly(const char* path, const std::vector<std::string>& expectedLines) {
    const struct {
      const char* name;
      std::vector<std::string> env;
    } ways[] = {{"as it is", server->env()}, {"woken late", fixture::withLateWakeupShim(server->env(), "50")}};
    for (const auto& way : ways) {
      for (int i = 0; i < starts; ++i) {
        auto child = runs::start(path, {}, way.env);
        const std::string which = std::string(way.name) + ", start " + std::to_string(i);
        EXPECT_TRUE(child->waitStdoutBytes(3200, 20s)) << which << ": " << child->stderrText();
        child->signal(SIGTERM);
        const fixture::ExitResult result = child->waitExit(10s);
        EXPECT_TRUE(result.exitedWith(0)) << which << ": " << result.describe() << "\n" << child->stderrText();
        EXPECT_THAT(runs::lines(child->stderrText()), UnorderedElementsAreArray(expectedLines)) << which;
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
};

TEST_F(PromptSource, PindrelStartsOnAnInputThatDeliversAtOnce) {
  makePromptDefault("source", "prompt_source");
  startsAndEndsCleanly(PINDREL_PATH, {runs::pindrelStartLine});
}

TEST_F(PromptSource, OskeltStartsOnAnOutputThatDeliversAtOnce) {
  makePromptDefault("sink", "prompt_sink");
  startsAndEndsCleanly(OSKELT_PATH, {runs::oskeltStartLine(), runs::oskeltFormatLine()});
}

}  // namespace
