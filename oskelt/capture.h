#pragma once

namespace oskelt {

// The capture task: sets up and starts the system-audio stream into sink,
// logs the start line, then keeps the task alive for ever. Every failure ends
// the process with status 1 and one line.
[[noreturn]] void runCapture();

}  // namespace oskelt
