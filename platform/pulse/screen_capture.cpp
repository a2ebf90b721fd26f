#include "platform/pulse/screen_capture.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pulse/connection.h"
#include "platform/pulse/planar_sample_buffer.h"
#include "platform/pulse/record_session.h"
#include "platform/pulse/server_snapshot.h"

namespace pulse {

namespace {

constexpr std::int64_t maxSampleRate = 384000;
// What PulseAudio gathers before it hands it on. The recorded sink renders
// in blocks of it, so it is the sink's wake-up too: long enough that the
// sink wakes a third as often as for a 10 ms recorder, short enough that
// audio reaches the parent within about 50 ms. pipewire-pulse and PipeWire's
// own streams take the graph's pace instead (graph_pace.h, native_stream.cpp).
constexpr pa_usec_t fragmentUsec = 30 * PA_USEC_PER_MSEC;
// What the server holds while a stalled reader blocks the sink: past it the
// server drops the oldest audio, and the client's memory stays flat.
constexpr pa_usec_t backlogUsec = 4 * PA_USEC_PER_SEC;
constexpr std::size_t maxBacklogBytes = 32u << 20;

struct DisplayData {
  std::shared_ptr<Connection> connection;
  std::string sinkName;
  std::string monitor;
};

NSError captureError(std::string description) { return NSError{"SCStreamErrorDomain", -3802, std::move(description)}; }

// System audio is what the default output plays, whichever that is now.
std::string defaultOutputMonitor(const ServerSnapshot& snapshot) {
  const SinkEntry* sink = snapshot.sink(snapshot.defaultSink);
  return sink != nullptr ? sink->monitor : std::string();
}

class CaptureStream final : public SCStream, public RecordSession::Client {
 public:
  CaptureStream(std::shared_ptr<Connection> connection, std::string monitor, std::int64_t sampleRate,
                std::int64_t channelCount)
      : connection_(std::move(connection)), monitor_(std::move(monitor)), rate_(sampleRate), channels_(channelCount) {}

  // Takes the loop's lock, so it must never run on the loop thread: no
  // reference to the stream is ever made there (see deliver).
  ~CaptureStream() override {
    if (!session_) return;
    Connection::Lock lock(*connection_);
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
    if (!connection_) return captureError("the display is not an output of the audio server");
    if (rate_ < 1 || rate_ > maxSampleRate) {
      return captureError("sample rate " + std::to_string(rate_) + " Hz is outside 1.." +
                          std::to_string(maxSampleRate));
    }
    if (channels_ < 1 || channels_ > PA_CHANNELS_MAX) {
      return captureError("channel count " + std::to_string(channels_) + " is outside 1.." +
                          std::to_string(PA_CHANNELS_MAX));
    }
    if (monitor_.empty()) return captureError("the output has no monitor to record");
    RecordSpec spec;
    spec.streamName = "oskelt";
    spec.sampleSpec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_),
                                     static_cast<std::uint8_t>(channels_)};
    spec.fragmentBytes = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentUsec, &spec.sampleSpec));
    spec.bufferBytes =
        static_cast<std::uint32_t>(std::min(pa_usec_to_bytes(backlogUsec, &spec.sampleSpec), maxBacklogBytes));
    spec.stallUs = 100 * PA_USEC_PER_MSEC;
    // Audio comes a period of the graph at a time: 42.67 ms by default.
    spec.slackUs = 60 * PA_USEC_PER_MSEC;
    spec.warmOutputs = true;

    Connection::Lock lock(*connection_);
    session_ = std::make_unique<RecordSession>(connection_, spec, defaultOutputMonitor, *this);
    if (const std::optional<StreamFailure> failure = session_->start(monitor_)) {
      session_.reset();
      return captureError("recording from " + monitor_ + " failed: " + failure->text);
    }
    return std::nullopt;
  }

  // Silence comes as chunks without data, a fragment at most each.
  void readable() override {
    RecordSession::Chunk chunk;
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
    while (session_->peek(&chunk)) {
      deliver(reinterpret_cast<const float*>(chunk.data), chunk.bytes / frameBytes);
      session_->drop();
    }
  }

  // The output runs on this thread once the scope closes, while the chunk is
  // still the stream's: no thread switch, no copy of a single channel. The
  // block runs before this call returns, so it takes the stream by its
  // address: a reference made here could be the last, and end the stream on
  // the loop thread.
  void deliver(const float* data, std::size_t frames) {
    std::shared_ptr<SCStreamOutput> output;
    dispatch_queue_t queue;
    {
      std::lock_guard guard(outputMutex_);
      output = output_;
      queue = queue_;
    }
    if (!output || !queue || frames == 0) return;
    DispatchDrainScope scope;
    CFReference<const CMSampleBufferObject> sampleBuffer(
        new PlanarSampleBuffer(data, frames, static_cast<std::uint32_t>(channels_), static_cast<double>(rate_)));
    dispatch_async(queue, [this, output = std::move(output), sampleBuffer = std::move(sampleBuffer)] {
      output->stream(this, sampleBuffer.get(), SCStreamOutputType::audio);
    });
  }

  const std::shared_ptr<Connection> connection_;
  const std::string monitor_;
  const std::int64_t rate_;
  const std::int64_t channels_;
  std::unique_ptr<RecordSession> session_;
  std::mutex outputMutex_;
  std::shared_ptr<SCStreamOutput> output_;
  dispatch_queue_t queue_;
};

}  // namespace

void getShareableContent(SCShareableContentHandler completionHandler) {
  int errorCode = 0;
  std::string error;
  const std::shared_ptr<Connection> connection = Connection::open("oskelt", &errorCode, &error);
  if (!connection) {
    completionHandler(nullptr, NSError{"PulseAudio", errorCode, "cannot connect to the audio server: " + error});
    return;
  }
  ServerSnapshot snapshot;
  {
    Connection::Lock lock(*connection);
    if (!readSnapshot(*connection, &snapshot)) {
      const int code = connection->errorCode();
      completionHandler(nullptr,
                        NSError{"PulseAudio", code, "the audio server closed the connection: " + errorText(code)});
      return;
    }
  }
  std::vector<SinkEntry> sinks = std::move(snapshot.sinks);
  std::stable_partition(sinks.begin(), sinks.end(),
                        [&](const SinkEntry& s) { return s.traits.name == snapshot.defaultSink; });
  auto content = std::make_shared<SCShareableContent>();
  content->displays.emplace();
  for (const SinkEntry& sink : sinks) {
    auto data = std::make_shared<DisplayData>(DisplayData{connection, sink.traits.name, sink.monitor});
    content->displays->push_back(SCDisplay{sink.index, sink.traits.name, std::move(data)});
  }
  content->platformData = connection;
  completionHandler(std::move(content), std::nullopt);
}

std::shared_ptr<SCStream> makeCaptureStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration) {
  const auto* display = static_cast<const DisplayData*>(filter.display().platformData.get());
  return std::make_shared<CaptureStream>(display != nullptr ? display->connection : nullptr,
                                         display != nullptr ? display->monitor : std::string(),
                                         configuration.sampleRate(), configuration.channelCount());
}

}  // namespace pulse
