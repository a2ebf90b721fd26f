#pragma once

namespace oskelt {

// The entry point's work: options, then the sink, the handlers, the parent
// watch and the capture task; the calling thread then parks for good.
[[noreturn]] void startUp(int argc, char** argv);

}  // namespace oskelt
