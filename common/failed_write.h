#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/file_handle.h"

namespace common {

// Ends the process after a failed PCM write. A reader that has gone ends it
// as SIGPIPE does, with status 0 and no line: each program lets the signal
// through to the threads that write, so EPIPE comes only where it is ignored
// or still blocked. Any other failure logs prefix, text and the system's
// reason on the standard-error handle, then status 1, which a signal handled
// meanwhile keeps (endingWith). _exit: the audio threads may be running.
[[noreturn]] void endOnFailedWrite(const NSError& error, const NSFileHandle& stderrHandle, std::string_view prefix,
                                   std::string_view text);

}  // namespace common
