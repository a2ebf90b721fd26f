/*
 * Picks the action and the device uid from args. --uid takes the next word whatever it is, so
 * "--uid --list" sets the uid and still captures.
 */
#include "pindrel/options.h"

#include "pindrel/globals.h"

namespace pindrel {

Action runOptionLoop() {
  while (!args.empty()) {
    const std::string argument = std::move(args.front());
    args.pop_front();
    if (argument == "--list") return Action::listDevices;
    if (argument == "--route") return Action::printRoute;
    if (argument == "--uid" && !args.empty()) {
      uid = std::move(args.front());
      args.pop_front();
    }
  }
  return Action::capture;
}

}  // namespace pindrel
