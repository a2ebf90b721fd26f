// The main run loop: blocks posted from any thread run one at a time on the
// thread that runs the loop.
#pragma once

#include <functional>

struct RunLoop;
using CFRunLoopRef = RunLoop*;

CFRunLoopRef CFRunLoopGetMain();
// Runs the main run loop on the calling thread. Nothing stops it: it never
// returns.
void CFRunLoopRun();
void CFRunLoopPerformBlock(CFRunLoopRef runLoop, std::function<void()> block);
