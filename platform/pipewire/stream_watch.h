// What a native stream's events mean, apart from the stream itself: it
// records one node and nothing else, so the links into it are checked
// against the registry, and audio passes only while the one link into the
// stream comes from that node.
//
//   opening  until the stream's one link comes from its node;
//   ready    while it does (paused: the graph does not run it);
//   ended    for good when anything else happens: no such node once the
//            registry is synced, a link from elsewhere, the node gone, the
//            stream unlinked, failed or disconnected, the server gone, no
//            link by the timeout.
//
// Fed on the loop thread; the state, pause and flow are read on the owner's
// and the data thread. Its driver tells the stream's own node and wakes the
// owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct spa_dict;

namespace pipewire {

class StreamWatch {
 public:
  enum class State { opening, ready, ended };

  struct Driver {
    // The stream's own node, or SPA_ID_INVALID while it has none.
    virtual std::uint32_t selfNode() const = 0;
    // Wakes the owner: the state changed.
    virtual void notify() = 0;

   protected:
    ~Driver() = default;
  };

  StreamWatch(Driver& driver, std::string target) : driver_(driver), target_(std::move(target)) {}

  void global(std::uint32_t id, const char* type, const spa_dict* props);
  void removed(std::uint32_t id);
  // The registry's round trip was asked for as seq.
  void syncAsked(int seq) { syncSeq_ = seq; }
  void roundTripDone(int seq);
  // PW_STREAM_STATE_*, and the stream's error where it failed.
  void streamState(int state, const char* error);
  // An error the core tells, as res.
  void coreError(int res, const char* message);
  void linkTimedOut();

  State state() const { return state_.load(std::memory_order_acquire); }
  // Once ended: why, as an errno value and in words that name the step.
  int endError() const { return endError_; }
  const std::string& endReason() const { return endReason_; }
  bool paused() const { return paused_.load(std::memory_order_acquire); }
  // Audio may pass (on the data thread).
  bool flowing() const { return flowing_.load(std::memory_order_acquire); }

 private:
  void end(int error, std::string reason);
  void checkLinks();

  Driver& driver_;
  const std::string target_;
  struct Link {
    std::uint32_t id, outputNode, inputNode;
  };
  std::vector<Link> links_;
  std::uint32_t targetId_ = UINT32_MAX;
  bool linkedOnce_ = false;
  int syncSeq_ = 0;

  std::atomic<State> state_{State::opening};
  // Written once, on the loop thread, before state_ says ended.
  int endError_ = 0;
  std::string endReason_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> flowing_{false};
};

}  // namespace pipewire
