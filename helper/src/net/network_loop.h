#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/runtime.h"
#include "common/ui.h"
#include "net/session.h"

namespace helper::net {

// The network side's top-level operation: waits for the window's commands and runs one
// support session at a time. A failed session becomes UiState Failed with the error's
// whole chain. Returns when every sender of the command channel is gone.
//
// Runs on the network thread's io_context, which only that thread runs; the sessions' tasks
// run on `workers`, the network thread's pool.
boost::asio::awaitable<void> network_loop(CommandReceiver commands, StatusSender status,
                                          runtime::Executor workers);

// The same with the sessions' settings given (tests shorten the pairing timeout).
boost::asio::awaitable<void> network_loop(CommandReceiver commands, StatusSender status,
                                          runtime::Executor workers, SessionOptions options);

}  // namespace helper::net
