/*
 * Ends the process for the PCM writers, the error code alone choosing between a silent 0 and a
 * logged 1.
 */
#include "common/failed_write.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/log.h"
#include "common/signal_end.h"

namespace common {

void endOnFailedWrite(const NSError& error, const NSFileHandle& stderrHandle, std::string_view prefix,
                      std::string_view text) {
  if (error.code == EPIPE) _exit(0);
  // Set before the log: a signal handled between the line and _exit would otherwise end with 0.
  endingWith(1);
  log(stderrHandle, prefix, std::string(text).append(error.localizedDescription));
  _exit(1);
}

}  // namespace common
