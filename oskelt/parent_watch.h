#pragma once

namespace oskelt {

// Polls once a second; when the parent has changed, logs and ends with 0.
[[noreturn]] void parentWatch();

}  // namespace oskelt
