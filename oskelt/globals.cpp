#include "oskelt/globals.h"

#include <unistd.h>

#include <string>

#include "common/log.h"
#include "common/signal_end.h"
#include "oskelt/pcm_sink.h"

namespace oskelt {

std::shared_ptr<NSFileHandle> stderrHandle;
double targetRate = 16000.0;
std::int64_t targetChannels = 1;
std::deque<std::string> args;
std::shared_ptr<PcmSink> sink;
dispatch_semaphore_t done;
std::shared_ptr<SCStream> activeStream;
pid_t parentPid = 0;

void log(std::string_view message) { common::log(*stderrHandle, logPrefix, message); }

// _exit, not exit: capture threads may be running, and static destructors
// under them could turn a clean status into a crash.
void fail(std::string_view message) {
  common::endingWith(1);
  log(std::string("错误: ").append(message));
  _exit(1);
}

}  // namespace oskelt
