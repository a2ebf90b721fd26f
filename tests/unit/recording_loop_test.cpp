// The loop a recording runs whichever server is under it: what it records,
// when it opens and closes a stream, when it reads the state again and when
// it tries again. A scripted driver stands for the server: it logs every
// action the loop asks of it. The choice records the state's default source.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/recording_loop.h"

namespace {

using audio::RecordingLoop;
using audio::ServerSnapshot;

ServerSnapshot naming(const std::string& source) {
  ServerSnapshot state;
  state.defaultSource = source;
  return state;
}

struct ScriptedDriver final : RecordingLoop::Driver {
  std::int64_t now = 0;
  std::optional<std::int64_t> retryAt;
  // A server whose state is read as it changes (PipeWire's graph) answers
  // a reading at once, with the state the loop has.
  bool answersAtOnce = false;
  bool canRead = true;
  bool canReconnect = true;
  std::set<std::string> refused;  // sources whose open fails
  RecordingLoop* loop = nullptr;
  std::vector<std::string> log;

  std::int64_t nowUs() const override { return now; }
  Result<void, Failure> openStream(const std::string& source) override {
    log.push_back("open " + source);
    if (refused.count(source) != 0) return Failure{audio::errorNoEntity, "no " + source};
    return Result<void, Failure>::success();
  }
  void closeStream() override { log.emplace_back("close"); }
  bool readState() override {
    log.emplace_back("read");
    if (!canRead) return false;
    if (answersAtOnce) loop->stateRead(loop->state());
    return true;
  }
  void readStateSoon() override { log.emplace_back("read soon"); }
  bool reconnect() override {
    log.emplace_back("reconnect");
    return canReconnect;
  }
  void armRetry(std::int64_t atUs) override {
    retryAt = atUs;
    log.push_back("retry +" + std::to_string((atUs - now) / 1000) + "ms");
  }
};

// Steps of a case, each at a millisecond. The server tells of a change, or
// answers a reading with a state naming source; the stream becomes ready or
// ends; the server goes or comes back; the retry timer fires; a source's
// open is refused from then on.
enum class Step {
  changed, answer, readFails, ready, ended, gone, back, retryFires, refuse, cannotRead, cannotReconnect
};
struct Event {
  Step step;
  int ms = 0;
  std::string source = "";
};

struct Case {
  const char* what;
  bool answersAtOnce;
  std::string startOn;  // the state at the start names it, and it is recorded
  std::vector<Event> events;
  std::vector<std::string> actions;  // what the loop asked for after its start
  std::string recorded;
  bool hasStream;
  bool connected;
};

void play(const Case& c, ScriptedDriver& driver, RecordingLoop& loop) {
  for (const Event& e : c.events) {
    driver.now = e.ms * 1000;
    switch (e.step) {
      case Step::changed: loop.stateChanged(); break;
      case Step::answer: loop.stateRead(naming(e.source)); break;
      case Step::readFails: loop.readFailed(); break;
      case Step::ready: loop.streamReady(); break;
      case Step::ended: loop.streamEnded(Failure{audio::errorNoEntity, "its node went"}); break;
      case Step::gone: loop.serverGone(); break;
      case Step::back: loop.serverBack(); break;
      case Step::retryFires:
        ASSERT_TRUE(driver.retryAt.has_value()) << "no retry armed at " << e.ms << " ms";
        ASSERT_LE(*driver.retryAt, driver.now) << "the retry fired before its time";
        driver.retryAt.reset();
        loop.retryDue();
        break;
      case Step::refuse: driver.refused.insert(e.source); break;
      case Step::cannotRead: driver.canRead = false; break;
      case Step::cannotReconnect: driver.canReconnect = false; break;
    }
  }
}

TEST(RecordingLoop, ChoosesOpensAndRetries) {
  using S = Step;
  const Case cases[] = {
      {"a start with a source opens a stream on it", false, "mic", {{S::ready, 10}}, {}, "mic", true, true},
      {"a start with none records nothing and opens nothing", false, "", {}, {}, "", false, true},
      {"a start with none opens a stream once the state names a source", false, "",
       {{S::changed, 10}, {S::answer, 20, "mic"}}, {"read", "close", "open mic"}, "mic", true, true},
      {"a choice that changes closes the stream and opens one on the new source", false, "mic",
       {{S::ready, 10}, {S::changed, 20}, {S::answer, 30, "headset"}}, {"read", "close", "open headset"}, "headset",
       true, true},
      {"a choice that stays keeps the stream", false, "mic",
       {{S::ready, 10}, {S::changed, 20}, {S::answer, 30, "mic"}}, {"read"}, "mic", true, true},
      {"a choice of none closes the stream and opens nothing", false, "mic",
       {{S::ready, 10}, {S::changed, 20}, {S::answer, 30, ""}}, {"read", "close"}, "", false, true},
      {"a stream that ends is tried again one cadence later", false, "mic",
       {{S::ready, 10}, {S::ended, 100}, {S::retryFires, 400}, {S::answer, 410, "mic"}},
       {"close", "retry +300ms", "read", "close", "open mic"}, "mic", true, true},
      {"an open that fails is tried again one cadence later", false, "mic",
       {{S::ready, 10}, {S::refuse, 20, "headset"}, {S::changed, 20}, {S::answer, 30, "headset"},
        {S::retryFires, 330}, {S::answer, 340, "headset"}},
       {"read", "close", "open headset", "retry +300ms", "read", "close", "open headset", "retry +300ms"}, "", false,
       true},
      {"a failed open is followed by the next state's choice", false, "mic",
       {{S::refuse, 5, "headset"}, {S::changed, 10}, {S::answer, 20, "headset"}, {S::changed, 30},
        {S::answer, 40, "mic"}},
       {"read", "close", "open headset", "retry +300ms", "read", "close", "open mic"}, "mic", true, true},
      {"a server gone records nothing, reads nothing and opens nothing", false, "mic",
       {{S::ready, 10}, {S::gone, 20}, {S::changed, 30}}, {"close"}, "", false, false},
      {"a retry while the server is gone makes the connection again", false, "mic",
       {{S::ended, 10}, {S::gone, 20}, {S::retryFires, 310}}, {"close", "retry +300ms", "close", "reconnect"}, "",
       false, false},
      {"a reconnection that cannot begin is tried again one cadence later", false, "mic",
       {{S::ended, 10}, {S::gone, 20}, {S::cannotReconnect, 20}, {S::retryFires, 310}, {S::retryFires, 610}},
       {"close", "retry +300ms", "close", "reconnect", "retry +300ms", "reconnect", "retry +300ms"}, "", false, false},
      {"a server back has the state read and the choice made again", false, "mic",
       {{S::gone, 20}, {S::back, 500}, {S::answer, 510, "mic"}}, {"close", "read", "close", "open mic"}, "mic", true,
       true},
      {"a reading under way when the server went does not hold the next one back", false, "mic",
       {{S::changed, 10}, {S::gone, 20}, {S::back, 500}, {S::answer, 510, "mic"}},
       {"read", "close", "read", "close", "open mic"}, "mic", true, true},
      {"a graph change while a retry is armed chooses at once; the retry then finds nothing to do", false, "mic",
       {{S::ready, 10}, {S::ended, 100}, {S::changed, 150}, {S::answer, 160, "headset"}, {S::ready, 170},
        {S::retryFires, 400}, {S::answer, 410, "headset"}},
       {"close", "retry +300ms", "read", "close", "open headset", "read"}, "headset", true, true},
      {"changes during a reading coalesce into one more, outside its answer", false, "mic",
       {{S::changed, 10}, {S::changed, 11}, {S::changed, 12}, {S::answer, 20, "mic"}}, {"read", "read soon"},
       "mic", true, true},
      {"a reading that fails is tried again one cadence later", false, "mic",
       {{S::changed, 10}, {S::readFails, 20}, {S::retryFires, 320}}, {"read", "retry +300ms", "read"}, "mic", true,
       true},
      {"a reading that cannot be asked for is tried again one cadence later", false, "mic",
       {{S::cannotRead, 0}, {S::changed, 10}}, {"read", "retry +300ms"}, "mic", true, true},
      // The orders that once raced: a stream's end and the graph's change
      // told in the same turn of the loop, either way round.
      {"an end, then a change naming the same source in the same turn: a new stream at once", false, "mic",
       {{S::ready, 10}, {S::ended, 100}, {S::changed, 100}, {S::answer, 100, "mic"}},
       {"close", "retry +300ms", "read", "close", "open mic"}, "mic", true, true},
      {"a change naming the same source, then the end in the same turn: tried again a cadence later", false, "mic",
       {{S::ready, 10}, {S::changed, 100}, {S::answer, 100, "mic"}, {S::ended, 100}, {S::retryFires, 400},
        {S::answer, 400, "mic"}},
       {"read", "close", "retry +300ms", "read", "close", "open mic"}, "mic", true, true},
      {"an end while the first stream opens leaves no stream to wait for", false, "mic", {{S::ended, 5}},
       {"close", "retry +300ms"}, "", false, true},
      // A server whose state is read as it changes: the reading answers at once.
      {"at once: a retry after an end chooses again on the state it has", true, "mic",
       {{S::ready, 10}, {S::ended, 100}, {S::retryFires, 400}},
       {"close", "retry +300ms", "read", "close", "open mic"}, "mic", true, true},
      {"at once: the graph back after a loss is chosen on", true, "mic",
       {{S::ended, 10}, {S::gone, 20}, {S::retryFires, 310}, {S::answer, 900, "headset"}},
       {"close", "retry +300ms", "close", "reconnect", "close", "open headset"}, "headset", true, true},
      {"at once: a retry with the stream still there changes nothing", true, "mic",
       {{S::refuse, 0, "headset"}, {S::answer, 10, "headset"}, {S::answer, 20, "mic"}, {S::retryFires, 310}},
       {"close", "open headset", "retry +300ms", "close", "open mic", "read"}, "mic", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDriver driver;
    driver.answersAtOnce = c.answersAtOnce;
    RecordingLoop loop(driver, [](const ServerSnapshot& state) { return state.defaultSource; });
    driver.loop = &loop;
    ASSERT_TRUE(loop.begin(naming(c.startOn), c.startOn).ok());
    const std::vector<std::string> expectedStart =
        c.startOn.empty() ? std::vector<std::string>{} : std::vector<std::string>{"open " + c.startOn};
    EXPECT_EQ(driver.log, expectedStart);
    driver.log.clear();
    play(c, driver, loop);
    EXPECT_EQ(driver.log, c.actions);
    EXPECT_EQ(loop.recorded(), c.recorded);
    EXPECT_EQ(loop.hasStream(), c.hasStream);
    EXPECT_EQ(loop.connected(), c.connected);
  }
}

TEST(RecordingLoop, TheStartTellsWhyItsStreamCouldNotBeAskedFor) {
  ScriptedDriver driver;
  driver.refused.insert("mic");
  RecordingLoop loop(driver, [](const ServerSnapshot& state) { return state.defaultSource; });
  const Result<void, Failure> started = loop.begin(naming("mic"), "mic");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, audio::errorNoEntity);
  EXPECT_EQ(started.error().text, "no mic");
  EXPECT_FALSE(loop.hasStream());
  EXPECT_FALSE(loop.opening());
  EXPECT_EQ(loop.recorded(), "");
}

TEST(RecordingLoop, KeepsTheReasonAStreamEndedUntilTheNextStart) {
  ScriptedDriver driver;
  RecordingLoop loop(driver, [](const ServerSnapshot& state) { return state.defaultSource; });
  ASSERT_TRUE(loop.begin(naming("mic"), "mic").ok());
  EXPECT_TRUE(loop.opening());
  EXPECT_FALSE(loop.ended().has_value());
  loop.streamEnded(Failure{audio::errorNoEntity, "its node went"});
  EXPECT_FALSE(loop.opening());
  ASSERT_TRUE(loop.ended().has_value());
  EXPECT_EQ(loop.ended()->code, audio::errorNoEntity);
  EXPECT_EQ(loop.ended()->text, "its node went");
  loop.stateRead(naming("mic"));
  EXPECT_TRUE(loop.ended().has_value());
  ASSERT_TRUE(loop.begin(naming("mic"), "mic").ok());
  EXPECT_FALSE(loop.ended().has_value());
}

TEST(RecordingLoop, OpeningLastsUntilTheStreamIsReady) {
  ScriptedDriver driver;
  RecordingLoop loop(driver, [](const ServerSnapshot& state) { return state.defaultSource; });
  ASSERT_TRUE(loop.begin(naming("mic"), "mic").ok());
  EXPECT_TRUE(loop.opening());
  loop.streamReady();
  EXPECT_FALSE(loop.opening());
  loop.stateRead(naming("headset"));
  EXPECT_TRUE(loop.opening());
  loop.serverGone();
  EXPECT_FALSE(loop.opening());
}

}  // namespace
