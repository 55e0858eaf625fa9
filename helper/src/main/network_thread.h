#pragma once

// The home of the network side: builds the runtime (a pool of worker threads for the tasks
// that sessions start) and runs the network loop on an io_context of the thread itself.

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.h"
#include "common/runtime.h"
#include "common/ui.h"

namespace helper {

inline constexpr const char* WORKER_THREADS_VARIABLE = "NORV_WORKER_THREADS";

// Runs on the network thread; the third argument is the executor of the thread's worker pool.
using NetworkLoop =
    std::function<boost::asio::awaitable<void>(CommandReceiver, StatusSender, runtime::Executor)>;

// The worker count the variable asks for: a decimal whole number above 0; unset -> the
// processor count.
Result<unsigned> worker_count(const char* value);

// The body of the network thread. Returns when the loop has ended and the workers have
// stopped, or at once when the runtime cannot be built (a report then goes to standard
// error and both channel ends are released).
void network_thread(CommandReceiver commands, StatusSender status, const NetworkLoop& loop);

}  // namespace helper
