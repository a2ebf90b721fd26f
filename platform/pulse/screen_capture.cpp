#include "platform/pulse/screen_capture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pulse/connection.h"
#include "platform/pulse/planar_sample_buffer.h"

namespace pulse {

namespace {

constexpr std::int64_t maxSampleRate = 384000;
constexpr pa_usec_t fragmentUsec = 10 * PA_USEC_PER_MSEC;
// Sample data waiting for a stalled reader is capped; past it new audio is dropped.
constexpr std::size_t maxQueuedBytes = 64u << 20;

struct DisplayData {
  std::shared_ptr<Connection> connection;
  std::string sinkName;
};

struct SinkEntry {
  std::uint32_t index;
  std::string name;
  std::string monitor;
};

struct ServerQuery {
  const Connection* connection = nullptr;
  std::string defaultSink;
  std::vector<SinkEntry> sinks;
};

std::string defaultSinkName(const Connection& connection) {
  ServerQuery query{&connection, {}, {}};
  connection.complete(pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<ServerQuery*>(data);
        if (info != nullptr && info->default_sink_name != nullptr) q->defaultSink = info->default_sink_name;
        q->connection->signal();
      },
      &query));
  return query.defaultSink;
}

// With the lock held.
std::vector<SinkEntry> listSinks(const Connection& connection) {
  ServerQuery query{&connection, {}, {}};
  connection.complete(pa_context_get_sink_info_list(
      connection.context(),
      [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<ServerQuery*>(data);
        if (eol == 0 && info != nullptr) {
          q->sinks.push_back({info->index, info->name, info->monitor_source_name ? info->monitor_source_name : ""});
        }
        if (eol != 0) q->connection->signal();
      },
      &query));
  std::sort(query.sinks.begin(), query.sinks.end(),
            [](const SinkEntry& a, const SinkEntry& b) { return a.index < b.index; });
  return query.sinks;
}

// With the lock held: the monitor of the named sink, empty when there is none.
std::string monitorOf(const Connection& connection, const std::string& sinkName) {
  for (const SinkEntry& sink : listSinks(connection)) {
    if (sink.name == sinkName) return sink.monitor;
  }
  return {};
}

NSError captureError(std::string description) { return NSError{"SCStreamErrorDomain", -3802, std::move(description)}; }

using SampleBufferHandle = std::shared_ptr<const CMSampleBufferObject>;

class CaptureStream final : public SCStream, public std::enable_shared_from_this<CaptureStream> {
 public:
  CaptureStream(std::shared_ptr<Connection> connection, std::string sinkName, std::int64_t sampleRate,
                std::int64_t channelCount)
      : connection_(std::move(connection)), sinkName_(std::move(sinkName)), rate_(sampleRate),
        channels_(channelCount) {}

  ~CaptureStream() override {
    if (!connection_) return;
    Connection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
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
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_),
                              static_cast<std::uint8_t>(channels_)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    Connection::Lock lock(*connection_);
    monitor_ = monitorOf(*connection_, sinkName_);
    if (monitor_.empty()) return captureError("the output " + sinkName_ + " has gone from the audio server");
    stream_ = pa_stream_new(connection_->context(), "oskelt", &spec, &map);
    if (stream_ == nullptr) return captureError("pa_stream_new() failed: " + connection_->errorText());
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { static_cast<CaptureStream*>(self)->connection_->signal(); }, this);
    pa_stream_set_read_callback(
        stream_, [](pa_stream*, std::size_t, void* self) { static_cast<CaptureStream*>(self)->readAvailable(); },
        this);

    // The server's default fragment is about two seconds; ask for ~10 ms.
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentUsec, &spec));
    if (pa_stream_connect_record(stream_, monitor_.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0 ||
        !connection_->waitUntil([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return captureError("recording from " + monitor_ + " failed: " + connection_->errorText());
    }
    followDefaultOutput();
    return std::nullopt;
  }

  // The default output can change under a running capture (headphones,
  // Bluetooth); the stream moves to the new default's monitor.
  void followDefaultOutput() {
    pa_context_set_subscribe_callback(
        connection_->context(),
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
          if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
            static_cast<CaptureStream*>(self)->checkDefaultOutput();
          }
        },
        this);
    pa_operation* operation = pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
    if (operation != nullptr) pa_operation_unref(operation);
  }

  // On the loop's thread: asks for the server info, then moves if needed.
  void checkDefaultOutput() {
    pa_operation* operation = pa_context_get_server_info(
        connection_->context(),
        [](pa_context* context, const pa_server_info* info, void* data) {
          auto* self = static_cast<CaptureStream*>(data);
          if (info == nullptr || info->default_sink_name == nullptr || self->sinkName_ == info->default_sink_name) {
            return;
          }
          self->sinkName_ = info->default_sink_name;
          pa_operation* lookup = pa_context_get_sink_info_by_name(
              context, info->default_sink_name,
              [](pa_context* c, const pa_sink_info* sink, int eol, void* d) {
                auto* me = static_cast<CaptureStream*>(d);
                if (eol != 0 || sink == nullptr || sink->monitor_source_name == nullptr || me->stream_ == nullptr) {
                  return;
                }
                if (me->monitor_ == sink->monitor_source_name) return;
                me->monitor_ = sink->monitor_source_name;
                pa_operation* move = pa_context_move_source_output_by_name(c, pa_stream_get_index(me->stream_),
                                                                           sink->monitor_source_name, nullptr, nullptr);
                if (move != nullptr) pa_operation_unref(move);
              },
              self);
          if (lookup != nullptr) pa_operation_unref(lookup);
        },
        this);
    if (operation != nullptr) pa_operation_unref(operation);
  }

  // On the loop's thread: every complete chunk goes to the output's queue.
  void readAvailable() {
    std::shared_ptr<SCStreamOutput> output;
    dispatch_queue_t queue;
    {
      std::lock_guard guard(outputMutex_);
      output = output_;
      queue = queue_;
    }
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
      const std::size_t frames = bytes / frameBytes;
      if (frames > 0 && output && queue) deliver(output, queue, static_cast<const float*>(data), frames);
      pa_stream_drop(stream_);
    }
  }

  void deliver(const std::shared_ptr<SCStreamOutput>& output, const dispatch_queue_t& queue, const float* data,
               std::size_t frames) {
    const std::size_t bytes = frames * sizeof(float) * static_cast<std::size_t>(channels_);
    if (dispatchQueuePendingBlocks(queue) * bytes > maxQueuedBytes) return;
    SampleBufferHandle sampleBuffer(
        new PlanarSampleBuffer(data, frames, static_cast<std::uint32_t>(channels_), static_cast<double>(rate_)),
        [](const CMSampleBufferObject* b) { CFRelease(b); });
    std::weak_ptr<CaptureStream> self = weak_from_this();
    dispatch_async(queue, [output, sampleBuffer, self] {
      const std::shared_ptr<CaptureStream> stream = self.lock();
      output->stream(stream.get(), sampleBuffer.get(), SCStreamOutputType::audio);
    });
  }

  const std::shared_ptr<Connection> connection_;
  std::string sinkName_;  // on the loop's thread once started
  std::string monitor_;
  const std::int64_t rate_;
  const std::int64_t channels_;
  pa_stream* stream_ = nullptr;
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
  std::string defaultSink;
  std::vector<SinkEntry> sinks;
  {
    Connection::Lock lock(*connection);
    defaultSink = defaultSinkName(*connection);
    sinks = listSinks(*connection);
    if (!connection->good()) {
      completionHandler(nullptr, NSError{"PulseAudio", connection->errorCode(),
                                         "the audio server closed the connection: " + connection->errorText()});
      return;
    }
  }
  std::stable_partition(sinks.begin(), sinks.end(), [&](const SinkEntry& s) { return s.name == defaultSink; });
  auto content = std::make_shared<SCShareableContent>();
  content->displays.emplace();
  for (const SinkEntry& sink : sinks) {
    auto data = std::make_shared<DisplayData>(DisplayData{connection, sink.name});
    content->displays->push_back(SCDisplay{sink.index, sink.name, std::move(data)});
  }
  content->platformData = connection;
  completionHandler(std::move(content), std::nullopt);
}

std::shared_ptr<SCStream> makeCaptureStream(const SCContentFilter& filter, const SCStreamConfiguration& configuration) {
  const auto* display = static_cast<const DisplayData*>(filter.display().platformData.get());
  return std::make_shared<CaptureStream>(display != nullptr ? display->connection : nullptr,
                                         display != nullptr ? display->sinkName : std::string(),
                                         configuration.sampleRate(), configuration.channelCount());
}

}  // namespace pulse
