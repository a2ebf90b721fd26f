// Outputs kept prompt for a switch to them. On PulseAudio a null sink (a
// virtual output, as people make for routing an application's sound) that no
// recorder holds at a low latency renders two seconds ahead of time, and its
// monitor gives a new stream nothing until the next render: following the
// default onto it would lose up to two seconds that were played. A corked
// low-latency stream on each such monitor keeps the sink rendering in small
// blocks. Corked, it carries no audio and does not keep a sleeping output
// awake. A sound card rewinds and renders again when a recorder asks for less
// latency, and PipeWire schedules by its graph: neither needs this.
#pragma once

#include "platform/pulse/library.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/pulse/handles.h"
#include "platform/pulse/server_snapshot.h"

namespace pulse {

// The monitors worth keeping prompt on this server.
std::vector<std::string> monitorsToWarm(const ServerSnapshot& snapshot);

class WarmMonitors {
 public:
  WarmMonitors(pa_sample_spec sampleSpec, std::uint32_t fragmentBytes)
      : sampleSpec_(sampleSpec), fragmentBytes_(fragmentBytes) {}

  // On the loop's thread: one stream on each monitor the snapshot names,
  // none on the others.
  void follow(pa_context* context, const ServerSnapshot& snapshot);
  // Their context is gone.
  void clear() { streams_.clear(); }

 private:
  const pa_sample_spec sampleSpec_;
  const std::uint32_t fragmentBytes_;
  std::map<std::string, StreamHandle> streams_;
};

}  // namespace pulse
