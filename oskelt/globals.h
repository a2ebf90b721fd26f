// The process-wide state of oskelt. The main thread writes each of these
// before the thread that reads it starts; activeStream is written once more by
// the capture task and read by nobody.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch.h"
#include "platform/file_handle.h"
#include "platform/screen_capture.h"

namespace oskelt {

class PcmSink;

extern std::shared_ptr<NSFileHandle> stderrHandle;
extern double targetRate;
extern std::int64_t targetChannels;
extern std::deque<std::string> args;
extern std::shared_ptr<PcmSink> sink;
extern dispatch_semaphore_t done;
extern std::shared_ptr<SCStream> activeStream;
extern pid_t parentPid;

// What begins each of the program's lines.
inline constexpr std::string_view logPrefix = "[oskelt] ";
// One diagnostic line behind "[oskelt] ".
void log(std::string_view message);
// Logs "错误: " and the message, then ends the process with status 1.
[[noreturn]] void fail(std::string_view message);

}  // namespace oskelt
