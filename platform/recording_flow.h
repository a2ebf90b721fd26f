// The decisions of a recording that do not depend on its server: which
// chunks go out and when silence stands in for audio that did not come.
// Each back end's recording drives it: it reports its stream's coming,
// going and audio, runs one timer for the watch, and hands on what this
// hands out. Plain logic over times in microseconds, checked with a
// scripted driver.
//
// The watch for gaps:
//
//   healthy      audio comes; the timer is kept ahead of it, and never fires.
//       | none for stallUs (for a second where a ready stream is only late)
//   confirming   one loop turn later, if the loop itself was held up.
//       | still none
//   filling      silence to the clock every 50 ms.
//   Audio, in any of them: healthy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/chunk_sequence.h"
#include "platform/clock_keeper.h"
#include "platform/recording.h"

namespace audio {

// A recording follows its choice: another source, or a source and no
// stream, wants a new stream; none wanted is silence.
inline bool wantsNewStream(const std::string& wanted, const std::string& recorded, bool hasStream) {
  return wanted != recorded || (!hasStream && !wanted.empty());
}

class RecordingFlow final : public ChunkReader, private ChunkSequence::Source {
 public:
  struct Driver {
    virtual std::int64_t nowUs() const = 0;
    // The watch's one timer: watchDue() at atUs, replacing any time set before.
    virtual void armWatch(std::int64_t atUs) = 0;
    // A stream is there, ready and awake: audio for now may still come late.
    virtual bool streaming() const = 0;
    // The stream's next chunk; false when none waits (or no stream).
    virtual bool streamPeek(const std::uint8_t** data, std::size_t* bytes) = 0;
    virtual void streamDrop() = 0;
    virtual std::size_t streamReadableBytes() const = 0;

   protected:
    ~Driver() = default;
  };

  RecordingFlow(Driver& driver, Recording::Client& client, const RecordRequest& request);

  // The first stream stands (or none is to be had): the watch starts.
  void begin();
  // A new stream, not ready yet, or one that ended or was closed: either
  // way no audio comes for now.
  void streamOpened();
  void streamClosed();
  // Something else stopped the audio (a suspended source): look soon.
  void watchClosely();
  // The stream has audio waiting.
  void audioReady();
  // The watch's timer fired.
  void watchDue();

  bool peek(Chunk* chunk) override { return chunks_.peek(chunk); }
  void drop() override { chunks_.drop(); }
  std::size_t read(std::uint8_t* out, std::size_t room) override { return chunks_.read(out, room); }

 private:
  bool nextChunk(Chunk* chunk) override;
  void dropChunk() override;
  void arm(std::int64_t atUs);
  void keepWatchAhead();
  void watchDueAt(std::int64_t nowUs);
  void addSilence(std::size_t frames) { chunks_.addSilence(frames * frameBytes_); }
  // No audio can come now: no server, no stream, a new or a suspended one.
  bool interrupted() const { return fresh_ || !driver_.streaming(); }

  Driver& driver_;
  Recording::Client& client_;
  const std::size_t frameBytes_;
  const std::int64_t stallUs_;
  ClockKeeper clock_;
  ChunkSequence chunks_;
  bool fresh_ = false;  // the stream is new: nothing read from it yet
  // The time of this wake-up while it hands chunks on; outside one (a
  // client that reads when it likes), the clock is read for each chunk.
  std::optional<std::int64_t> wakeUs_;

  enum class Watch { healthy, confirming, filling };
  Watch watch_ = Watch::healthy;
  std::int64_t watchAtUs_ = 0;
};

}  // namespace audio
