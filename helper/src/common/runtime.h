#pragma once

// The asynchronous runtime's worker pool. The network thread sets it once before the
// network loop runs; tasks that the session and the peer connection start run on it.

#include <boost/asio/any_io_executor.hpp>

namespace helper::runtime {

using Executor = boost::asio::any_io_executor;

void set_worker_executor(Executor executor);
// The pool's executor; empty until set.
Executor worker_executor();

}  // namespace helper::runtime
