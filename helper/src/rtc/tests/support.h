#pragma once

// Shared helpers of the transport's tests: running coroutines on a worker pool, draining
// channels.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "common/channel.h"
#include "common/runtime.h"

namespace helper::rtc::testing {

// A worker pool that the transport's tasks run on.
class Workers {
  public:
    Workers() = default;
    ~Workers() { pool_.join(); }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(pool_, std::move(task), boost::asio::use_future).get();
    }

    boost::asio::thread_pool& pool() { return pool_; }
    runtime::Executor executor() { return pool_.get_executor(); }

  private:
    boost::asio::thread_pool pool_{4};
};

// Waits up to `timeout` for the next value on a receiver.
template <class T>
std::optional<T> next_within(Receiver<T>& receiver, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (auto value = receiver.try_recv()) {
            return value;
        }
        if (receiver.closed()) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

template <class T>
std::vector<T> drain(Receiver<T>& receiver) {
    std::vector<T> out;
    while (auto value = receiver.try_recv()) {
        out.push_back(std::move(*value));
    }
    return out;
}

}  // namespace helper::rtc::testing
