// A desktop's audio graph as a test changes it under a running capture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pactl_output.h"
#include "private_server.h"
#include "program_runs.h"
#include "tone.h"

namespace runs {

// The graph as a user's desktop changes it, with a tone playing into every
// output and microphone feed.
class Desk {
 public:
  explicit Desk(fixture::PrivateServer& server, double amplitude = 0.5) : server_(server), amplitude_(amplitude) {}

  // The same sine on both channels, at the desk's one level.
  // A music player asks for a long latency, which a null sink then renders at.
  void play(const std::string& sink, double frequency,
            std::chrono::milliseconds latency = fixture::kPromptLatency) {
    players_[sink] = std::make_unique<fixture::TonePlayer>(
        server_, sink, std::vector<fixture::ToneChannel>{{frequency, amplitude_}, {frequency, amplitude_}}, 48000,
        latency);
    players_[sink]->start();
    pin(sink);
  }
  // Both servers move players to a new default output unless the user chose
  // their output; a move by hand is such a choice, but PulseAudio forgets it
  // for a player on the default output. So each player is put back after
  // every change of the default.
  void pin(const std::string& sink) {
    const std::string pid = std::to_string(players_.at(sink)->pid());
    const fixture::Clock::time_point deadline = fixture::Clock::now() + 5s;
    for (;;) {
      for (const fixture::PactlObject& input : fixture::pactlObjects(server_.pactl({"list", "sink-inputs"}))) {
        if (input.property("application.process.id") == pid) {
          server_.pactl({"move-sink-input", input.index, sink});
          return;
        }
      }
      ASSERT_LT(fixture::Clock::now(), deadline) << "the player into " << sink << " never connected";
      std::this_thread::sleep_for(20ms);
    }
  }
  // Returns once a new client reads the default back: under PipeWire the
  // change goes through the session manager, which may not have taken it.
  void setDefaultSink(const std::string& sink) {
    const fixture::Clock::time_point deadline = fixture::Clock::now() + 5s;
    for (;;) {
      server_.pactl({"set-default-sink", sink});
      std::string now = server_.pactl({"get-default-sink"});
      while (!now.empty() && (now.back() == '\n' || now.back() == ' ')) now.pop_back();
      if (now == sink) break;
      ASSERT_LT(fixture::Clock::now(), deadline) << "the server kept " << now << " as its default output, not " << sink;
      std::this_thread::sleep_for(20ms);
    }
    for (const auto& [name, player] : players_) pin(name);
  }
  void stopPlaying(const std::string& sink) { players_.erase(sink); }
  // The player of `sink` goes on playing in `to`, as music follows the output
  // a user picks.
  void movePlayer(const std::string& sink, const std::string& to) {
    auto player = std::move(players_.at(sink));
    players_.erase(sink);
    players_[to] = std::move(player);
    pin(to);
  }

  // Returns once its monitor delivers: a fresh PulseAudio null sink gives
  // its monitor nothing for almost two seconds.
  void plugOutput(const std::string& name, double frequency) {
    runs::loadNullSink(server_, name);
    play(name, frequency);
    fixture::ChildProcess listener("parec", {"--device=" + name + ".monitor", "--latency-msec=10", "--raw"},
                                   server_.env());
    EXPECT_TRUE(listener.waitStdoutBytes(64, 10s)) << name << ".monitor never delivered";
  }
  // Its players go first, so that the server does not move them elsewhere.
  void unplugOutput(const std::string& name) {
    stopPlaying(name);
    unload("sink_name=" + name);
  }
  // A microphone: a virtual input that hears what a feed sink plays.
  void plugMicrophone(const std::string& name, const std::string& feed, double frequency) {
    if (!players_.count(feed)) {
      runs::loadNullSink(server_, feed);
      play(feed, frequency);
    }
    server_.pactl({"load-module", "module-remap-source", "source_name=" + name, "master=" + feed + ".monitor"});
  }
  void unplugMicrophone(const std::string& name) { unload("source_name=" + name); }

  void pactl(const std::vector<std::string>& args) { server_.pactl(args); }

  // The server dies and is started again in the same directory; the players
  // die with it and start again with it.
  void killServer() {
    players_.clear();
    server_.kill();
  }
  void startServerAgain() {
    server_.startAgain();
    for (const auto& [sink, frequency] : frequencies_) {
      if (sink == "sandbox_out" || sink == "mic_feed") play(sink, frequency);
    }
  }

  void remember(const std::string& sink, double frequency) { frequencies_[sink] = frequency; }

 private:
  // By its argument, not by an index kept from the load: the server may have
  // been restarted since, and the new one hands the same indices to other modules.
  void unload(const std::string& argument) {
    for (const std::vector<std::string>& module : fixture::tableRows(server_.pactl({"list", "short", "modules"}))) {
      std::istringstream arguments(module.size() > 2 ? module[2] : "");
      for (std::string word; arguments >> word;) {
        if (word != argument) continue;
        server_.pactl({"unload-module", module[0]});
        return;
      }
    }
    ADD_FAILURE() << "no module with " << argument;
  }

  fixture::PrivateServer& server_;
  double amplitude_;
  std::map<std::string, std::unique_ptr<fixture::TonePlayer>> players_;
  std::map<std::string, double> frequencies_;
};

}  // namespace runs
