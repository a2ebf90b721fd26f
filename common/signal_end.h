#pragma once

namespace common {

// A fatal line is about to be written: from here on a handled SIGTERM, SIGINT
// or SIGPIPE ends the process with `status` too, not with 0, so that the line
// and the status cannot disagree, whichever thread the signal lands on.
void endingWith(int status);

// What each program's signal handler does: _exit with 0, or with the status of
// an end already under way. Async-signal-safe.
[[noreturn]] void endOnHandledSignal();

}  // namespace common
