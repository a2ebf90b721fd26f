// A PipeWire with no pulse server, whose devices are PipeWire's own nodes:
// the device list and the route word come from PipeWire itself.
#include <gmock/gmock.h>

#include <thread>

#include "pipewire_output.h"
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
using fixture::ServerKind;

class PipewireAlone : public runs::WithServer {
 protected:
  void SetUp() override {
    runs::WithServer::SetUp();
    if (server && server->kind() != ServerKind::pipewireAlone) GTEST_SKIP() << "needs PipeWire with no pulse server";
  }

  // An output as PipeWire's own node, with the properties a card would give it.
  void addOutput(const std::string& name, const std::string& description, const std::string& extra) {
    server->runChecked("pw-cli", {"create-node", "adapter",
                                  "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=\"" +
                                      description + "\" media.class=Audio/Sink object.linger=true "
                                                    "audio.position=[FL,FR] " + extra + " }"});
  }

  // Returns once the session manager has taken it as the default.
  void makeDefaultOutput(const std::string& name) {
    // Typed: WirePlumber 0.4 leaves an untyped choice aside once it has a default.
    server->runChecked("pw-metadata", {"-n", "default", "0", "default.configured.audio.sink",
                                       "{ \"name\": \"" + name + "\" }", "Spa:String:JSON"});
    const auto deadline = fixture::Clock::now() + 10s;
    while (fixture::metadataName(server->runChecked("pw-metadata", {"-n", "default"}), "default.audio.sink") != name) {
      ASSERT_LT(fixture::Clock::now(), deadline) << "the session manager never made " << name << " the default";
      std::this_thread::sleep_for(50ms);
    }
  }

  std::string run(std::vector<std::string> args, int status = 0) {
    auto child = runs::start(PINDREL_PATH, std::move(args), server->env());
    EXPECT_TRUE(child->waitExit(20s).exitedWith(status)) << child->stderrText();
    EXPECT_TRUE(child->waitStdoutEof(5s));
    EXPECT_EQ(child->stderrText(), "");
    const std::vector<std::uint8_t> out = child->stdoutBytes();
    return std::string(out.begin(), out.end());
  }
};

TEST_F(PipewireAlone, ListsTheInputsThatPipeWireHolds) {
  EXPECT_EQ(run({"--list"}), "Virtual Microphone\tvirtual_mic\n");
}

TEST_F(PipewireAlone, TheRouteWordFollowsTheDefaultOutputsBus) {
  struct Case {
    const char* name;
    const char* description;
    const char* properties;
    const char* word;
  };
  const Case cases[] = {
      {"usb_out", "USB Headset", "device.bus=usb", "usb"},
      {"bt_out", "BT Headphones", "device.bus=bluetooth device.api=bluez5 device.form-factor=headphone", "bluetooth"},
      {"plain_out", "Plain Output", "", "unknown"},
  };
  EXPECT_EQ(run({"--route"}), "unknown\n") << "sandbox_out is a virtual output";
  for (const Case& c : cases) {
    addOutput(c.name, c.description, c.properties);
    makeDefaultOutput(c.name);
    EXPECT_EQ(run({"--route"}), std::string(c.word) + "\n") << c.name;
  }
  // Outputs are no inputs.
  EXPECT_EQ(run({"--list"}), "Virtual Microphone\tvirtual_mic\n");
}

// Recording still needs the pulse server: each program says so as it does
// with no server at all.
TEST_F(PipewireAlone, ACaptureEndsAsWithNoServerReachable) {
  auto oskelt = runs::start(OSKELT_PATH, {}, server->env());
  EXPECT_TRUE(oskelt->waitExit(20s).exitedWith(1));
  EXPECT_EQ(oskelt->stderrText(), "[oskelt] 错误: cannot connect to the audio server: Connection refused\n");
  auto pindrel = runs::start(PINDREL_PATH, {}, server->env());
  EXPECT_TRUE(pindrel->waitExit(20s).exitedWith(1));
  EXPECT_EQ(pindrel->stderrText(), "[pindrel] AudioQueueNewInput 失败 -6\n");
}

}  // namespace
