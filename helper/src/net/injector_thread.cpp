#include "net/injector_thread.h"

namespace helper::net {

// No input backend is wired in yet: events are taken off the queue and not applied.
void injector_thread(InputReceiver events) {
    while (events.recv_blocking()) {
    }
}

}  // namespace helper::net
