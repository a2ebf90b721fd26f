#include "platform/recording_flow.h"

#include <algorithm>

namespace audio {

namespace {

// A stall is confirmed one loop turn later: a loop that was itself held up
// finds the audio waiting on the socket and reads it first.
constexpr std::int64_t confirmUs = 2000;
constexpr std::int64_t silenceTickUs = 50000;
// A stream that should deliver and does not, with no reason known, is given
// this long: a loaded machine may hold a server up for a moment.
constexpr std::int64_t unexplainedStallUs = 1000000;

}  // namespace

RecordingFlow::RecordingFlow(Driver& driver, Recording::Client& client, const RecordRequest& request)
    : driver_(driver),
      client_(client),
      frameBytes_(request.format.frameBytes()),
      stallUs_(request.stallUs),
      clock_(ClockRules{static_cast<double>(request.format.rate), request.slackUs}),
      chunks_(*this, request.fragmentBytes) {}

void RecordingFlow::begin() {
  clock_.delivered(driver_.nowUs());
  arm(clock_.lastUs() + stallUs_);
}

void RecordingFlow::streamOpened() {
  fresh_ = true;
  watchClosely();
}

void RecordingFlow::streamClosed() {
  watchClosely();
  chunks_.forgetStream();
}

void RecordingFlow::arm(std::int64_t atUs) {
  watchAtUs_ = atUs;
  driver_.armWatch(atUs);
}

void RecordingFlow::watchClosely() {
  const std::int64_t at = std::max(driver_.nowUs(), clock_.lastUs() + stallUs_);
  if (at < watchAtUs_) arm(at);
}

void RecordingFlow::audioReady() {
  watch_ = Watch::healthy;
  // One reading of the clock admits all the audio this wake-up finds.
  wakeUs_ = driver_.nowUs();
  if (fresh_) {
    // A new stream (another source, a new server) starts later than the old
    // one stopped: the gap is silence, before its first audio.
    fresh_ = false;
    addSilence(clock_.resume(driver_.streamReadableBytes() / frameBytes_, *wakeUs_));
  }
  client_.readable(*this);
  wakeUs_.reset();
  // A write to a slow reader may have held this loop for seconds, and the
  // audio waiting at the server comes next: the watch counts from now.
  clock_.delivered(driver_.nowUs());
  keepWatchAhead();
}

void RecordingFlow::keepWatchAhead() {
  // The watch stays a patience ahead of the last audio, moved only once
  // half of it is used up: while audio flows its timer never fires, and a
  // chunk seldom moves it. Where audio stops, it wakes at most a patience
  // later and counts from the last audio, as if moved with every chunk.
  const std::int64_t patience = interrupted() ? stallUs_ : unexplainedStallUs;
  if (watchAtUs_ - clock_.lastUs() < patience / 2) arm(clock_.lastUs() + patience);
}

void RecordingFlow::watchDue() {
  const std::int64_t now = driver_.nowUs();
  wakeUs_ = now;
  watchDueAt(now);
  wakeUs_.reset();
}

void RecordingFlow::watchDueAt(std::int64_t now) {
  if (watch_ == Watch::healthy) {
    // A stream that is there, ready and awake is only late: the server is
    // busy, and its audio will come. Silence then would replace it.
    const std::int64_t patience = interrupted() ? stallUs_ : unexplainedStallUs;
    if (now - clock_.lastUs() < patience) {
      arm(clock_.lastUs() + patience);
      return;
    }
    watch_ = Watch::confirming;
    arm(now + confirmUs);
    return;
  }
  watch_ = Watch::filling;
  arm(now + silenceTickUs);
  // A capture with nothing to record from its start (no real input, an
  // output that is asleep) gets its clock here, and silence from the next tick.
  if (!clock_.started()) clock_.admit(0, now);
  if (const std::size_t frames = clock_.silence(now, driver_.streaming()); frames > 0) {
    addSilence(frames);
    client_.readable(*this);
    clock_.delivered(driver_.nowUs());
  }
}

bool RecordingFlow::nextChunk(Chunk* chunk) {
  // A new stream's audio waits until the gap before it is known: silence
  // handed on meanwhile must not take it first.
  if (fresh_) return false;
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  while (driver_.streamPeek(&data, &bytes)) {
    const std::size_t skip = clock_.admit(bytes / frameBytes_, wakeUs_ ? *wakeUs_ : driver_.nowUs()) * frameBytes_;
    if (skip < bytes) {
      *chunk = Chunk{data != nullptr ? data + skip : nullptr, bytes - skip};
      return true;
    }
    driver_.streamDrop();
  }
  return false;
}

void RecordingFlow::dropChunk() { driver_.streamDrop(); }

}  // namespace audio
