#include "platform/capture_stream.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/planar_sample_buffer.h"

namespace audio {

namespace {

constexpr std::int64_t maxSampleRate = 384000;
constexpr std::int64_t maxChannels = 32;
// What PulseAudio gathers before it hands it on. The recorded sink renders
// in blocks of it, so it is the sink's wake-up too: long enough that the
// sink wakes a third as often as for a 10 ms recorder, short enough that
// audio reaches the parent within about 50 ms. pipewire-pulse and PipeWire's
// own streams take the graph's pace instead (graph_pace.h, native_stream.cpp).
constexpr std::int64_t fragmentUs = 30000;
// What the server holds while a stalled reader blocks the sink: past it the
// server drops the oldest audio, and the client's memory stays flat.
constexpr std::int64_t backlogUs = 4000000;
constexpr std::size_t maxBacklogBytes = 32u << 20;

struct DisplayData {
  std::shared_ptr<AudioServer> server;
  std::string sinkName;
  std::string monitor;
};

NSError captureError(std::string description) { return NSError{"SCStreamErrorDomain", -3802, std::move(description)}; }

// System audio is what the default output plays, whichever that is now.
std::string defaultOutputMonitor(const ServerSnapshot& snapshot) {
  const SinkEntry* sink = snapshot.sink(snapshot.defaultSink);
  return sink != nullptr ? sink->monitor : std::string();
}

class CaptureStream final : public SCStream, public Recording::Client {
 public:
  CaptureStream(std::shared_ptr<AudioServer> server, std::string monitor, std::int64_t sampleRate,
                std::int64_t channelCount)
      : server_(std::move(server)), monitor_(std::move(monitor)), rate_(sampleRate), channels_(channelCount) {}

  // Takes the loop's lock, so it must never run on the loop thread: no
  // reference to the stream is ever made there (see deliver).
  ~CaptureStream() override {
    if (!session_) return;
    AudioServer::Lock lock(*server_);
    session_.reset();
  }

  bool addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type,
                       dispatch_queue_t sampleHandlerQueue, std::optional<NSError>* error) override {
    if (!output || !sampleHandlerQueue) {
      if (error != nullptr) *error = captureError("an output needs a sample handler and a queue");
      return false;
    }
    std::lock_guard guard(outputMutex_);
    if (type == SCStreamOutputType::audio) {
      output_ = std::move(output);
      queue_ = std::move(sampleHandlerQueue);
    }
    return true;
  }

  void startCaptureWithCompletionHandler(std::function<void(std::optional<NSError>)> completionHandler) override {
    completionHandler(start());
  }

 private:
  std::optional<NSError> start() {
    if (!server_) return captureError("the display is not an output of the audio server");
    if (rate_ < 1 || rate_ > maxSampleRate) {
      return captureError("sample rate " + std::to_string(rate_) + " Hz is outside 1.." +
                          std::to_string(maxSampleRate));
    }
    if (channels_ < 1 || channels_ > maxChannels) {
      return captureError("channel count " + std::to_string(channels_) + " is outside 1.." +
                          std::to_string(maxChannels));
    }
    if (monitor_.empty()) return captureError("the output has no monitor to record");
    RecordRequest request;
    request.streamName = "oskelt";
    request.format = RecordFormat{SampleFormat::f32le, static_cast<std::uint32_t>(rate_),
                                  static_cast<std::uint32_t>(channels_)};
    request.fragmentBytes = static_cast<std::uint32_t>(request.format.bytesFor(fragmentUs));
    request.bufferBytes = static_cast<std::uint32_t>(std::min(request.format.bytesFor(backlogUs), maxBacklogBytes));
    request.stallUs = 100000;
    // Audio comes a period of the graph at a time: 42.67 ms by default.
    request.slackUs = 60000;
    request.warmOutputs = true;

    AudioServer::Lock lock(*server_);
    Result<std::unique_ptr<Recording>, Failure> session = server_->record(request, defaultOutputMonitor, *this, monitor_);
    if (!session.ok()) return captureError("recording from " + monitor_ + " failed: " + session.error().text);
    session_ = std::move(session.value());
    return std::nullopt;
  }

  // Silence comes as chunks without data, a fragment at most each.
  void readable(ChunkReader& waiting) override {
    Chunk chunk;
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
    while (waiting.peek(&chunk)) {
      deliver(reinterpret_cast<const float*>(chunk.data), chunk.bytes / frameBytes);
      waiting.drop();
    }
  }

  // The output runs on this thread once the scope closes, while the chunk is
  // still the stream's: no thread switch, no copy of a single channel. The
  // block runs before this call returns, so it takes the stream by its
  // address (a reference made here could be the last, and end the stream on
  // the loop thread), and what it hands on lies in the stream: the block is
  // one pointer, which a dispatch block holds without allocating.
  void deliver(const float* data, std::size_t frames) {
    {
      std::lock_guard guard(outputMutex_);
      delivering_ = output_;
      deliveringQueue_ = queue_;
    }
    if (!delivering_ || !deliveringQueue_ || frames == 0) return;
    // An output that kept the last buffer past its call gets a new one.
    if (!sampleBuffer_.get() || !sampleBuffer_->unused()) {
      sampleBuffer_ = CFReference<PlanarSampleBuffer>(
          new PlanarSampleBuffer(static_cast<std::uint32_t>(channels_), static_cast<double>(rate_)));
    }
    sampleBuffer_->fill(data, frames);
    {
      DispatchDrainScope scope;
      dispatch_async(deliveringQueue_,
                     [this] { delivering_->stream(this, sampleBuffer_.get(), SCStreamOutputType::audio); });
    }
  }

  const std::shared_ptr<AudioServer> server_;
  const std::string monitor_;
  const std::int64_t rate_;
  const std::int64_t channels_;
  std::unique_ptr<Recording> session_;
  std::mutex outputMutex_;
  std::shared_ptr<SCStreamOutput> output_;
  dispatch_queue_t queue_;
  // On the loop thread only, for the block that deliver() dispatches.
  std::shared_ptr<SCStreamOutput> delivering_;
  dispatch_queue_t deliveringQueue_;
  CFReference<PlanarSampleBuffer> sampleBuffer_;
};

}  // namespace

void getShareableContent(ServerOpener open, SCShareableContentHandler completionHandler) {
  const Result<std::shared_ptr<AudioServer>, Failure> opened = open("oskelt");
  if (!opened.ok()) {
    completionHandler(nullptr, NSError{"AudioServer", opened.error().code,
                                       "cannot connect to the audio server: " + opened.error().text});
    return;
  }
  const std::shared_ptr<AudioServer>& server = opened.value();
  const Result<ServerSnapshot, Failure> snapshot = [&] {
    AudioServer::Lock lock(*server);
    return server->snapshot();
  }();
  if (!snapshot.ok()) {
    completionHandler(nullptr, NSError{"AudioServer", snapshot.error().code,
                                       "the audio server closed the connection: " + snapshot.error().text});
    return;
  }
  std::vector<SinkEntry> sinks = snapshot.value().sinks;
  std::stable_partition(sinks.begin(), sinks.end(),
                        [&](const SinkEntry& s) { return s.traits.name == snapshot.value().defaultSink; });
  auto content = std::make_shared<SCShareableContent>();
  content->displays.emplace();
  for (const SinkEntry& sink : sinks) {
    auto data = std::make_shared<DisplayData>(DisplayData{server, sink.traits.name, sink.monitor});
    content->displays->push_back(SCDisplay{sink.index, sink.traits.name, std::move(data)});
  }
  content->platformData = server;
  completionHandler(std::move(content), std::nullopt);
}

std::shared_ptr<SCStream> makeCaptureStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration) {
  const auto* display = static_cast<const DisplayData*>(filter.display().platformData.get());
  return std::make_shared<CaptureStream>(display != nullptr ? display->server : nullptr,
                                         display != nullptr ? display->monitor : std::string(),
                                         configuration.sampleRate(), configuration.channelCount());
}

}  // namespace audio
