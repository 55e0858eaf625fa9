#pragma once

#include "main/network_thread.h"

namespace helper {

// The network loop the program runs on its network thread.
NetworkLoop program_network_loop();

}  // namespace helper
