#include "platform/pulse/warm_monitors.h"

#include <algorithm>
#include <cstring>

namespace pulse {

std::vector<std::string> monitorsToWarm(const ServerSnapshot& snapshot) {
  std::vector<std::string> monitors;
  if (snapshot.onPipewire) return monitors;
  for (const SinkEntry& sink : snapshot.sinks) {
    if (!sink.hardware && !sink.monitor.empty()) monitors.push_back(sink.monitor);
  }
  return monitors;
}

void WarmMonitors::follow(pa_context* context, const ServerSnapshot& snapshot) {
  const std::vector<std::string> wanted = monitorsToWarm(snapshot);
  // Gone, unwanted or failed (its sink went): closed; a failed one opens
  // again below if its monitor is still there.
  for (auto it = streams_.begin(); it != streams_.end();) {
    const bool keep = std::find(wanted.begin(), wanted.end(), it->first) != wanted.end() &&
                      PA_STREAM_IS_GOOD(pa_stream_get_state(it->second.get()));
    it = keep ? std::next(it) : streams_.erase(it);
  }
  for (const std::string& monitor : wanted) {
    if (streams_.count(monitor) != 0) continue;
    StreamHandle stream(pa_stream_new(context, "keeps an output prompt", &sampleSpec_, nullptr));
    if (!stream) continue;
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = fragmentBytes_;
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // Best effort: without it a switch to this output is only slower.
    if (pa_stream_connect_record(stream.get(), monitor.c_str(), &attributes, flags) == 0) {
      streams_.emplace(monitor, std::move(stream));
    }
  }
}

}  // namespace pulse
