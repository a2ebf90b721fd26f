#pragma once

namespace pindrel {

enum class Action { capture, listDevices, printRoute };

// Reads args from the front into uid. The first --list or --route ends the
// loop, and what follows it is never read; anything else passes in silence.
Action runOptionLoop();

}  // namespace pindrel
