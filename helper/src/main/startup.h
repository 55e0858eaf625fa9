#pragma once

#include "main/network_thread.h"

namespace helper {

// The body of the process: log file and pipeline, DPI awareness, the start line, the window's
// channels, the network thread running `loop`, then the window until it is closed.
// The calling thread (the program's main thread) is the window's thread.
// Returns the exit code: 0 after a normal close, 1 when the window could not be run, 101 when
// start-up failed before the window.
int run_program(NetworkLoop loop);

}  // namespace helper
