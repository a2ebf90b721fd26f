#include "platform/recording_loop.h"

#include <utility>

#include "platform/recording_flow.h"

namespace audio {

Result<void, Failure> RecordingLoop::begin(ServerSnapshot state, const std::string& source) {
  state_ = std::move(state);
  ended_.reset();
  if (source.empty()) return Result<void, Failure>::success();
  return open(source);
}

void RecordingLoop::stateChanged() {
  if (!connected_) return;
  // Readings coalesce: one more once the one under way has answered.
  if (reading_) {
    readAgain_ = true;
    return;
  }
  reading_ = true;
  if (!driver_.readState()) readFailed();
}

void RecordingLoop::stateRead(ServerSnapshot state) {
  reading_ = false;
  connected_ = true;
  state_ = std::move(state);
  choose();
  if (readAgain_) {
    readAgain_ = false;
    driver_.readStateSoon();
  }
}

void RecordingLoop::streamEnded(Failure why) {
  // Its source went, or the server linked it elsewhere: choose again a
  // cadence later, or sooner when the state changes.
  ended_ = std::move(why);
  close();
  retryLater();
}

void RecordingLoop::serverGone() {
  connected_ = false;
  // Its answer dies with the connection; a change it missed is still owed.
  reading_ = false;
  close();
}

void RecordingLoop::serverBack() {
  connected_ = true;
  stateChanged();
}

void RecordingLoop::retryDue() {
  if (!connected_) {
    if (!driver_.reconnect()) retryLater();
    return;
  }
  stateChanged();
}

void RecordingLoop::choose() {
  const std::string wanted = choose_(state_);
  if (!wantsNewStream(wanted, source_, hasStream_)) return;
  close();
  if (!wanted.empty() && !open(wanted).ok()) retryLater();
}

Result<void, Failure> RecordingLoop::open(const std::string& source) {
  Result<void, Failure> opened = driver_.openStream(source);
  if (opened.ok()) {
    source_ = source;
    hasStream_ = true;
    opening_ = true;
  }
  return opened;
}

void RecordingLoop::close() {
  driver_.closeStream();
  source_.clear();
  hasStream_ = false;
  opening_ = false;
}

}  // namespace audio
