#pragma once

#include <string_view>

#include "platform/file_handle.h"

namespace common {

// prefix, message and a line feed, as UTF-8 in one write to the handle. Keeps
// no state and takes no lock, so any thread may call it.
void log(const NSFileHandle& handle, std::string_view prefix, std::string_view message);

}  // namespace common
