/*
 * Feeds one sink from PulseAudio's threaded main loop, writing zeros except while a requested tone
 * is due. The caller's thread only raises a flag under the loop's lock; the write callback, on the
 * loop's thread, first asks for fresh timing, then at a later write picks a lead-in, records the
 * onset and renders the tone, often across several blocks. The state and completion callbacks do
 * nothing but signal the loop, which wakes the constructor or play() to look at the state again.
 */
#include "tone_player.h"

#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/timeval.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace bench {
namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr int leadInFrames = rate / 25;  // up to 40 ms
constexpr int burstFrames = rate / 10;
// Phase advance per frame for 1 kHz: 48 frames make a cycle.
constexpr double toneStep = 2.0 * std::numbers::pi * 1000.0 / rate;
const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, channels};

// The loop's lock as a scope.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

TonePlayer::TonePlayer(const std::string& serverAddress, const std::string& sink, std::optional<int> latencyMs) {
  loop_ = pa_threaded_mainloop_new();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "capture_bench");
  pa_context_set_state_callback(context_, onContextState, this);
  if (pa_context_connect(context_, serverAddress.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop_) < 0) {
    throw std::runtime_error("player: cannot connect to " + serverAddress);
  }
  Locked lock(loop_);
  while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      throw std::runtime_error(std::string("player: ") + pa_strerror(pa_context_errno(context_)));
    }
    // Gives up the lock while it sleeps, so the loop's thread can run the callback that signals,
    // and holds it again on return.
    pa_threaded_mainloop_wait(loop_);
  }
  stream_ = pa_stream_new(context_, "burst", &spec, nullptr);
  pa_stream_set_state_callback(stream_, onStreamState, this);
  pa_stream_set_write_callback(stream_, onWrite, this);
  // Interpolation lets the latency be estimated between the server's timing updates.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                              PA_STREAM_START_CORKED);
  pa_buffer_attr attributes;
  // All bits set is (uint32_t)-1 in each field, which leaves that field to the server.
  std::memset(&attributes, 0xff, sizeof attributes);
  if (latencyMs) {
    // 10 ms is 480 frames of 8 bytes, 3840 bytes.
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(*latencyMs * PA_USEC_PER_MSEC, &spec));
    flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
  }
  if (pa_stream_connect_playback(stream_, sink.c_str(), latencyMs ? &attributes : nullptr, flags, nullptr, nullptr) <
      0) {
    throw std::runtime_error(std::string("player on ") + sink + ": " + pa_strerror(pa_context_errno(context_)));
  }
  while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      throw std::runtime_error("player on " + sink + ": " + pa_strerror(pa_context_errno(context_)));
    }
    pa_threaded_mainloop_wait(loop_);
  }
}

TonePlayer::~TonePlayer() {
  // Joins the loop's thread, so it must be called without the lock; after it no callback can run
  // and the teardown needs no lock.
  pa_threaded_mainloop_stop(loop_);
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
}

// Blocks until the server has answered the cork request, so it must not be called from a callback.
void TonePlayer::play(bool playing) {
  Locked lock(loop_);
  waitFor(pa_stream_cork(stream_, playing ? 0 : 1, onDone, this));
}

// Returns before anything is played. Requests raised before write() takes up the first merge into
// one burst.
void TonePlayer::burst() {
  Locked lock(loop_);
  requested_ = true;
}

// Returns a copy, since write() may append from the loop's thread as soon as the lock is released.
std::vector<Onset> TonePlayer::onsets() const {
  Locked lock(loop_);
  return onsets_;
}

// The caller must hold the lock, and the operation must have been given a callback that signals,
// as onDone does, or nothing would be sure to end the wait.
void TonePlayer::waitFor(pa_operation* operation) {
  if (operation == nullptr) return;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  pa_operation_unref(operation);
}

void TonePlayer::onContextState(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<TonePlayer*>(self)->loop_, 0);
}

void TonePlayer::onStreamState(pa_stream*, void* self) {
  pa_threaded_mainloop_signal(static_cast<TonePlayer*>(self)->loop_, 0);
}

void TonePlayer::onDone(pa_stream*, int, void* self) {
  pa_threaded_mainloop_signal(static_cast<TonePlayer*>(self)->loop_, 0);
}

// On failure timingFresh_ stays false, so the next write with a request pending asks again.
void TonePlayer::onTiming(pa_stream*, int success, void* self) {
  auto* player = static_cast<TonePlayer*>(self);
  player->timingAsked_ = false;
  player->timingFresh_ = success != 0;
}

void TonePlayer::onWrite(pa_stream*, std::size_t bytes, void* self) { static_cast<TonePlayer*>(self)->write(bytes); }

// Called with the loop's lock held, as PulseAudio's callbacks are, so it must not take it again.
void TonePlayer::write(std::size_t bytes) {
  const std::size_t frames = bytes / pa_frame_size(&spec);
  if (frames == 0) return;
  // The read index of a timing update from up to 1.5 s ago places the burst
  // in the sink's blocks no better than to a block: each burst asks a fresh one.
  if (requested_ && !timingFresh_ && !timingAsked_) {
    // The answer arrives through onTiming after this callback has returned, so the burst starts at
    // a later write. Dropping the reference does not cancel the operation.
    pa_operation* update = pa_stream_update_timing_info(stream_, onTiming, this);
    if (update != nullptr) {
      timingAsked_ = true;
      pa_operation_unref(update);
    }
  }
  if (requested_ && timingFresh_ && toneLeft_ == 0 && leadIn_ == 0) {
    // Spent even if the latency cannot be read below; requested_ then stays set and the next write
    // asks for another update.
    timingFresh_ = false;
    pa_usec_t latency = 0;
    int negative = 0;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing != nullptr && pa_stream_get_latency(stream_, &latency, &negative) == 0) {
      // Blocks start on a grid of the graph's cycle, and so would every
      // burst: a random lead-in spreads the onsets over the recorders' cycles.
      leadIn_ = std::uniform_int_distribution<int>(1, leadInFrames)(random_);
      const auto lead = std::chrono::microseconds(leadIn_ * 1000000LL / rate);
      // Bytes from the sink's read position to the tone's first sample: with 7680 bytes queued and
      // a lead-in of 480 frames (3840 bytes), 11520 bytes or 30 ms.
      const std::int64_t past = timing->write_index + static_cast<std::int64_t>(leadIn_ * pa_frame_size(&spec)) -
                                timing->read_index;
      onsets_.push_back({Clock::now() + std::chrono::microseconds(negative != 0 ? 0 : latency) + lead,
                         std::chrono::microseconds(static_cast<std::int64_t>(pa_bytes_to_usec(
                             static_cast<std::uint64_t>(std::max<std::int64_t>(past, 0)), &spec)))});
      toneLeft_ = burstFrames;
      phase_ = std::numbers::pi / 2;  // starts at its peak: a sharp onset
      requested_ = false;
    }
  }
  // Starts as silence, so frames skipped by the lead-in or left after the tone need no writing.
  block_.assign(frames * channels, 0.0f);
  // leadIn_ and toneLeft_ carry over between calls: with blocks of 480 frames, a lead-in of 1500
  // fills three blocks and 60 frames of the fourth, whose other 420 frames begin the tone.
  for (std::size_t i = 0; i < frames; ++i) {
    if (leadIn_ > 0) {
      --leadIn_;
      continue;
    }
    if (toneLeft_ == 0) break;
    const auto v = static_cast<float>(0.5 * std::sin(phase_));
    phase_ += toneStep;
    --toneLeft_;
    block_[channels * i] = v;
    block_[channels * i + 1] = v;
  }
  // With no free callback the library copies the data, so block_ can be reused at the next write.
  pa_stream_write(stream_, block_.data(), frames * pa_frame_size(&spec), nullptr, 0, PA_SEEK_RELATIVE);
}

}  // namespace bench
