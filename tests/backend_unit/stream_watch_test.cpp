// A native stream's state from scripted registry, stream and core events:
// it records its one node, and ends for good on anything else.
#include <gtest/gtest.h>

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/pipewire/stream_watch.h"

namespace {

using pipewire::StreamWatch;
using State = StreamWatch::State;

// Three distinct ids: the watched stream's own node, the node it should record, and a stranger.
// Links name them as decimal text, so 50 arrives as "50".
constexpr std::uint32_t Self = 80, Target = 50, Other = 51;

// The watch's side of the owner: it is asked here for the stream's node id and calls back here to
// wake the owner. The wake-ups are only counted, so a test can tell a missing or surplus one from
// a right one.
class FakeStream final : public StreamWatch::Driver {
 public:
  // Writable, so that a test can hold the id back as SPA_ID_INVALID and supply it later.
  std::uint32_t self = Self;
  int notified = 0;
  std::uint32_t selfNode() const override { return self; }
  void notify() override { ++notified; }
};

struct Watch {
  // Declared before the watch, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the driver is there for the watch's whole life.
  FakeStream stream;
  StreamWatch watch{stream, "alsa_output.analog-stereo"};

  // Feeds the watch one registry announcement. The dictionary points into a local vector and at
  // the caller's strings, so it is good only until the call returns. An empty list gives a
  // dictionary with no items.
  void global(std::uint32_t id, const char* type, std::initializer_list<std::pair<const char*, const char*>> items) {
    std::vector<spa_dict_item> dictItems;
    for (const auto& [key, value] : items) dictItems.push_back(spa_dict_item{key, value});
    spa_dict props{};
    props.n_items = static_cast<std::uint32_t>(dictItems.size());
    // Taken once the vector is full, since a push_back may move the items.
    props.items = dictItems.data();
    watch.global(id, type, &props);
  }
  void node(std::uint32_t id, const char* mediaClass, const char* name) {
    global(id, PW_TYPE_INTERFACE_Node, {{PW_KEY_MEDIA_CLASS, mediaClass}, {PW_KEY_NODE_NAME, name}});
  }
  void target() { node(Target, "Audio/Sink", "alsa_output.analog-stereo"); }
  void link(std::uint32_t id, std::uint32_t from, std::uint32_t to) {
    // Named locals, because the c_str() pointers must outlive the call to global().
    const std::string output = std::to_string(from), input = std::to_string(to);
    global(id, PW_TYPE_INTERFACE_Link, {{PW_KEY_LINK_OUTPUT_NODE, output.c_str()}, {PW_KEY_LINK_INPUT_NODE, input.c_str()}});
  }
  // The registry announced, then its round trip.
  void synced() {
    // The number itself is arbitrary, but the answer must carry the same one to count as the
    // registry's.
    watch.syncAsked(3);
    watch.roundTripDone(3);
  }
  // The usual start of a row: node 50 known, registry synced, link 90 from 50 to 80. It accounts
  // for one wake-up, so rows that build on it count from 1.
  void ready() {
    target();
    synced();
    link(90, Target, Self);
  }
};

// One script of events and all that the watch must show after the last of them.
struct Row {
  const char* what;
  std::function<void(Watch&)> events;
  State state;
  int error;
  std::string reason;  // the end's reason, in full
  // Wake-ups over the whole script, not just for its last event: an end after ready() gives 1 + 1
  // = 2.
  int notified;
  bool flowing;
  bool paused;
};

TEST(StreamWatch, RecordsItsOneNodeAndEndsForGoodOnAnythingElse) {
  const Row rows[] = {
      {"the node is there, no link yet", [](Watch& w) { w.target(); w.synced(); }, State::opening, 0, "", 0, false, false},
      {"linked from its node", [](Watch& w) { w.ready(); }, State::ready, 0, "", 1, true, false},
      {"linked before the registry's round trip",
       [](Watch& w) {
         w.target();
         w.link(90, Target, Self);
         w.synced();
       },
       State::ready, 0, "", 1, true, false},
      {"another round trip is not the registry's",
       [](Watch& w) {
         w.watch.syncAsked(3);
         // Asked as 3, answered as 2: the registry is not yet known to be complete, so the absent
         // node is no reason to end.
         w.watch.roundTripDone(2);
       },
       State::opening, 0, "", 0, false, false},
      {"no such node once the registry is known", [](Watch& w) { w.synced(); }, State::ended, ENOENT,
       "PipeWire has no node alsa_output.analog-stereo", 1, false, false},
      {"a stream of that name is not the node",
       [](Watch& w) {
         // Right id and right name, but another media class: the name alone must not make it the
         // node.
         w.node(Target, "Stream/Output/Audio", "alsa_output.analog-stereo");
         w.synced();
       },
       State::ended, ENOENT, "PipeWire has no node alsa_output.analog-stereo", 1, false, false},
      {"linked from another node",
       [](Watch& w) {
         w.target();
         w.synced();
         w.link(90, Other, Self);
       },
       State::ended, EXDEV, "the session manager linked the stream to another node than alsa_output.analog-stereo", 1,
       false, false},
      {"linked from its node and another",
       [](Watch& w) {
         w.ready();
         // Link 90 still stands. One foreign link into the stream is enough to end it.
         w.link(91, Other, Self);
       },
       State::ended, EXDEV, "the session manager linked the stream to another node than alsa_output.analog-stereo", 2,
       false, false},
      {"links between other nodes are none of its",
       [](Watch& w) {
         w.ready();
         // None of these three has the stream as its input: 51 to 50 feeds the recorded node, 50
         // to 51 leads from it elsewhere, and the last carries no properties at all.
         w.link(91, Other, Target);
         w.link(92, Target, Other);
         w.global(93, PW_TYPE_INTERFACE_Link, {});
       },
       State::ready, 0, "", 1, true, false},
      {"unlinked after it was linked",
       [](Watch& w) {
         w.ready();
         w.watch.removed(90);
       },
       State::ended, ENOTCONN, "the session manager unlinked the stream from alsa_output.analog-stereo", 2, false, false},
      {"a link that went before it was linked",
       [](Watch& w) {
         w.target();
         // This link ends in node 50, not in the stream, so its removal is no unlinking and the
         // watch goes on waiting.
         w.link(90, Other, Target);
         w.watch.removed(90);
         w.synced();
       },
       State::opening, 0, "", 0, false, false},
      {"its node went",
       [](Watch& w) {
         w.ready();
         // Link 90 has not been removed yet, so the reason must name the node and not the link.
         w.watch.removed(Target);
       },
       State::ended, ENOENT, "the node alsa_output.analog-stereo went away", 2, false, false},
      {"the stream failed",
       [](Watch& w) {
         w.ready();
         w.watch.streamState(PW_STREAM_STATE_ERROR, "no target node available");
       },
       State::ended, EIO, "the stream failed: no target node available", 2, false, false},
      {"the stream failed without a reason",
       [](Watch& w) { w.watch.streamState(PW_STREAM_STATE_ERROR, nullptr); }, State::ended, EIO,
       "the stream failed: no reason given", 1, false, false},
      {"the stream was disconnected",
       [](Watch& w) {
         w.ready();
         w.watch.streamState(PW_STREAM_STATE_UNCONNECTED, nullptr);
       },
       State::ended, ENOTCONN, "the stream was disconnected", 2, false, false},
      {"paused by the graph",
       [](Watch& w) {
         w.ready();
         // A pause is no end: the state stays ready and the link still counts as flowing, but the
         // owner is woken.
         w.watch.streamState(PW_STREAM_STATE_PAUSED, nullptr);
       },
       State::ready, 0, "", 2, true, true},
      {"streaming again",
       [](Watch& w) {
         w.ready();
         w.watch.streamState(PW_STREAM_STATE_PAUSED, nullptr);
         // Pausing and resuming each wake the owner: 1 for the link, then 1 + 1, makes 3.
         w.watch.streamState(PW_STREAM_STATE_STREAMING, nullptr);
       },
       State::ready, 0, "", 3, true, false},
      {"the server went",
       [](Watch& w) {
         w.ready();
         // The core hands over a negative errno; the end's error is the positive one.
         w.watch.coreError(-EPIPE, "connection reset");
       },
       State::ended, EPIPE, "the PipeWire server: connection reset", 2, false, false},
      {"the server went without a word",
       [](Watch& w) { w.watch.coreError(-EPIPE, ""); }, State::ended, EPIPE,
       std::string("the PipeWire server: ") + std::strerror(EPIPE), 1, false, false},
      {"the core refuses another proxy",
       [](Watch& w) {
         w.ready();
         // Unlike EPIPE, this error leaves the connection standing, so neither the state nor the
         // count moves.
         w.watch.coreError(-ENOENT, "unknown resource");
       },
       State::ready, 0, "", 1, true, false},
      {"not linked by the timeout",
       [](Watch& w) {
         w.target();
         w.synced();
         // The node is present and the registry synced, so only the missing link is left to blame.
         w.watch.linkTimedOut();
       },
       State::ended, ETIMEDOUT, "the session manager did not link the stream to alsa_output.analog-stereo", 1, false,
       false},
      {"the timeout after it was linked",
       [](Watch& w) {
         w.ready();
         w.watch.linkTimedOut();
       },
       State::ready, 0, "", 1, true, false},
      {"the first reason stands",
       [](Watch& w) {
         w.ready();
         // Ends the watch with EXDEV and the second wake-up. The four events after it, the last a
         // link from the right node, must change neither the reason nor the count.
         w.link(91, Other, Self);
         w.watch.removed(Target);
         w.watch.streamState(PW_STREAM_STATE_ERROR, "later");
         w.watch.coreError(-EPIPE, "later");
         w.link(92, Target, Self);
       },
       State::ended, EXDEV, "the session manager linked the stream to another node than alsa_output.analog-stereo", 2,
       false, false},
  };
  for (const Row& row : rows) {
    // A fresh watch for each row, since an end is for good and the wake-ups add up.
    Watch w;
    row.events(w);
    EXPECT_EQ(w.watch.state(), row.state) << row.what;
    EXPECT_EQ(w.watch.endError(), row.error) << row.what;
    EXPECT_EQ(w.watch.endReason(), row.reason) << row.what;
    EXPECT_EQ(w.stream.notified, row.notified) << row.what;
    EXPECT_EQ(w.watch.flowing(), row.flowing) << row.what;
    EXPECT_EQ(w.watch.paused(), row.paused) << row.what;
  }
}

// The stream's own node comes with its connection: a link into it counts
// from the first event after.
TEST(StreamWatch, ChecksTheLinksOnceItsOwnNodeIsKnown) {
  Watch w;
  w.stream.self = SPA_ID_INVALID;
  w.target();
  w.synced();
  w.link(90, Target, Self);
  // Goes to node 81, not 80. Taken for the stream's own, it would end the watch with EXDEV.
  w.link(91, Other, Self + 1);
  EXPECT_EQ(w.watch.state(), State::opening);
  EXPECT_FALSE(w.watch.flowing());
  w.stream.self = Self;
  // The assignment above tells the watch nothing. This event is its occasion to ask for the id
  // again and to settle link 90, which came before the id was known.
  w.watch.streamState(PW_STREAM_STATE_PAUSED, nullptr);
  EXPECT_EQ(w.watch.state(), State::ready);
  EXPECT_TRUE(w.watch.flowing());
  EXPECT_TRUE(w.watch.paused());
  // The pause and the link each woke the owner once.
  EXPECT_EQ(w.stream.notified, 2);
}

}  // namespace
