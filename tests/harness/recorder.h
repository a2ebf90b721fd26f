#pragma once

#include "child_process.h"

#include <memory>
#include <string>

namespace fixture {

class PrivateServer;

// A recorder of `source` (a source's name as pactl lists it, "SINK.monitor" for a
// sink's monitor) writing raw s16le at `rate` and `channels` to its stdout, at a
// 20 ms latency: parec, or pw-record where no pulse server exists.
std::unique_ptr<ChildProcess> startRecorder(const PrivateServer& server, const std::string& source, int channels,
                                            int rate);

}  // namespace fixture
