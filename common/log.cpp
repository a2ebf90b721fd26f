/*
 * Joins the pieces in a local string before the single writeData call, so concurrent callers share
 * no buffer.
 */
#include "common/log.h"

#include <string>

namespace common {

void log(const NSFileHandle& handle, std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  handle.writeData({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

}  // namespace common
