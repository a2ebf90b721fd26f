/*
 * Blocks the calling thread for a fractional number of seconds.
 */
#include "platform/ns_object.h"

#include <chrono>
#include <thread>

void NSThread::sleepForTimeInterval(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
