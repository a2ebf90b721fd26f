#include "oskelt/startup.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/paused_reader.h"
#include "common/signal_end.h"
#include "oskelt/capture.h"
#include "oskelt/globals.h"
#include "oskelt/options.h"
#include "oskelt/parent_watch.h"
#include "oskelt/pcm_sink.h"
#include "platform/task.h"

namespace oskelt {

namespace {

// C linkage names one symbol whatever the namespace: the program's name
// keeps it apart from pindrel's where both are linked, as in the unit tests.
extern "C" void oskeltEndOnSignal(int) { common::endOnHandledSignal(); }

}  // namespace

void startUp(int argc, char** argv) {
  // Before anything else: a parent that dies while the options are read must
  // still be seen as gone by the watch.
  parentPid = getppid();
  // Then: no descriptor made later may take a closed standard number.
  const bool stdoutWasClosed = reserveStandardDescriptors().output;
  stderrHandle = NSFileHandle::fileHandleWithStandardError();
  targetRate = 16000.0;
  targetChannels = 1;
  args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  runOptionLoop();
  // The PCM has nowhere to go; the write would have failed so.
  if (stdoutWasClosed) endOnFailedWrite(posixError(EBADF));

  sink = std::make_shared<PcmSink>();
  // The capture's loop writes the PCM: a parent that pauses must not hold it.
  common::keepPcmWhileReaderPauses(static_cast<double>(static_cast<std::int64_t>(targetRate)));
  done = dispatch_semaphore_create(0);
  activeStream = nullptr;
  std::signal(SIGTERM, oskeltEndOnSignal);
  std::signal(SIGINT, oskeltEndOnSignal);
  std::signal(SIGPIPE, oskeltEndOnSignal);
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [] { parentWatch(); });
  startDetachedTask(runCapture());
  for (;;) dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
}

}  // namespace oskelt
