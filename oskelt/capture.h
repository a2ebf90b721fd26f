#pragma once

#include "platform/task.h"

namespace oskelt {

// The capture task: sets up and starts the system-audio stream into sink,
// logs the start line, then keeps the task alive for ever, asleep. Every
// failure ends the process with status 1 and one line.
Task runCapture();

}  // namespace oskelt
