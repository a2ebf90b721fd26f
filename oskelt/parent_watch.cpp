/*
 * Ends the process once getppid differs from the recorded parent, as it does after that parent
 * exits.
 */
#include "oskelt/parent_watch.h"

#include <unistd.h>

#include "oskelt/globals.h"
#include "platform/ns_object.h"

namespace oskelt {

void parentWatch() {
  const pid_t recorded = parentPid;
  for (;;) {
    NSThread::sleepForTimeInterval(1.0);
    if (getppid() != recorded) {
      log("父进程已退出，跟随退出");
      _exit(0);
    }
  }
}

}  // namespace oskelt
