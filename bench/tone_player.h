// A player that stays connected for the whole benchmark and plays silence,
// with a tone burst when asked; it notes when each burst reaches the sink.
#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// When a burst is played (the stream's latency at its write, interpolated),
// and how far its first sample lies past what the sink had read then.
struct Onset {
  Clock::time_point played;
  std::chrono::microseconds pastRead;
};

class TonePlayer {
 public:
  // latencyMs empty: the server's default buffer, as paplay and most music
  // players ask; otherwise that target length with PA_STREAM_ADJUST_LATENCY,
  // as `pacat --latency-msec` asks. Starts corked: a corked stream sets no pace.
  TonePlayer(const std::string& serverAddress, const std::string& sink, std::optional<int> latencyMs);
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  ~TonePlayer();

  void play(bool playing);
  void burst();
  std::vector<Onset> onsets() const;

 private:
  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onDone(pa_stream* stream, int success, void* self);
  static void onTiming(pa_stream* stream, int success, void* self);
  static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
  void write(std::size_t bytes);
  void waitFor(pa_operation* operation);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // Below: the loop's lock guards them.
  bool requested_ = false;
  bool timingAsked_ = false;
  bool timingFresh_ = false;
  int leadIn_ = 0;
  int toneLeft_ = 0;
  double phase_ = 0;
  std::minstd_rand random_{1};
  std::vector<Onset> onsets_;
  std::vector<float> block_;
};

}  // namespace bench
