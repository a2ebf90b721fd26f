#pragma once

#include <string>
#include <vector>

namespace fixture {

// What makes pw-cat (pw-play, pw-record) read or write raw samples on "-":
// --raw from PipeWire 1.0 on; before, "-" alone did, and --raw did not exist.
const std::vector<std::string>& pwCatRawArgs();

}  // namespace fixture
