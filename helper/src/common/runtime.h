#pragma once

// The asynchronous runtime's worker pool, as the parts that start tasks on it see it. The
// network thread owns the pool and hands its executor down: to the network loop, each
// session and each start of streaming.

#include <boost/asio/any_io_executor.hpp>

namespace helper::runtime {

using Executor = boost::asio::any_io_executor;

}  // namespace helper::runtime
