#pragma once

namespace pindrel {

// The entry point's work: options, then the one action they chose.
[[noreturn]] void startUp(int argc, char** argv);

}  // namespace pindrel
