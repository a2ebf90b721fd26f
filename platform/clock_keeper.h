// Keeps a capture's output tied to the clock. From the first frame written,
// a parent counts frames to know the time, so a source that stops delivering
// (a device gone, a stream being moved, a suspended output, the server gone)
// is stood in for by silence, and audio that comes late after the silence
// does not push the count ahead of the clock. Plain arithmetic over times in
// microseconds, so that every case can be checked without a server.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace audio {

struct ClockRules {
  double framesPerSecond = 0;
  // Healthy audio arrives in chunks and runs this far ahead of the clock or
  // behind it; silence only fills what lies beyond.
  std::int64_t slackUs = 0;
};

class ClockKeeper {
 public:
  explicit ClockKeeper(ClockRules rules) : rules_(rules) {}

  // A chunk of frames arrived at now: how many of its first frames to skip,
  // because silence already stood in for them.
  std::size_t admit(std::size_t frames, std::int64_t nowUs);
  // Nothing arrived for a while: the frames of silence to write at now.
  // None before the first frame. Where the audio may still come late (the
  // stream is there, only slow), the slack is left for it; where it cannot
  // (no server, no stream, a suspended one), silence goes to the clock.
  std::size_t silence(std::int64_t nowUs, bool audioMayCome);
  // The first chunk of a new stream, of frames, is about to be admitted at
  // now: the silence to write before it for the time the change took. No
  // slack here: the break is known.
  std::size_t resume(std::size_t frames, std::int64_t nowUs);
  // What was admitted or stood in went out at now. A reader that was slow to
  // take it held the capture that long: no gap of the source, so no silence
  // for it; the stream just runs that much behind the clock.
  void delivered(std::int64_t nowUs) { lastUs_ = std::max(lastUs_, nowUs); }

  // When audio last arrived, or silence or audio last went out.
  std::int64_t lastUs() const { return lastUs_; }
  std::int64_t framesWritten() const { return written_; }
  bool started() const { return started_; }

 private:
  std::int64_t framesIn(std::int64_t us) const;
  std::int64_t usFor(std::int64_t frames) const;
  // Silence for what lies behind, written now.
  std::size_t standIn(std::int64_t behind, std::int64_t nowUs);
  std::int64_t due(std::int64_t nowUs) const { return framesIn(nowUs - startUs_); }

  ClockRules rules_;
  bool started_ = false;
  std::int64_t startUs_ = 0;
  std::int64_t written_ = 0;
  std::int64_t standIn_ = 0;  // silence not yet matched by late audio
  std::int64_t lastUs_ = 0;   // the last arrival or the last silence
};

}  // namespace audio
