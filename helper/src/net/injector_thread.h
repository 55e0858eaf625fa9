#pragma once

#include "common/session_types.h"

namespace helper::net {

// Body of the session's input thread: applies each event of the queue to the desktop until
// the session releases its end of the queue.
void injector_thread(InputReceiver events);

}  // namespace helper::net
