#include "main/network_thread.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "main/platform.h"

namespace helper {
namespace {

void report(const Error& error) {
    std::fputs(fmt::format("tavik-remote: {}\n", error.full_text()).c_str(), stderr);
}

// Waits until the pool has no work left.
class DrainOnExit {
  public:
    explicit DrainOnExit(boost::asio::thread_pool& pool) : pool_(pool) {}
    DrainOnExit(const DrainOnExit&) = delete;
    DrainOnExit& operator=(const DrainOnExit&) = delete;
    ~DrainOnExit() { pool_.join(); }

  private:
    boost::asio::thread_pool& pool_;
};

}  // namespace

Result<unsigned> worker_count(const char* value) {
    if (value == nullptr) {
        return platform::processor_count();
    }
    const std::string_view text(value);
    unsigned count = 0;
    // Parsing stops at the first foreign character, so "4x" fails the end check; "", " 4" and "-1"
    // give an error code, and "0" fails the count test.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || end != text.data() + text.size() || count == 0) {
        return fail(fmt::format("{}의 값 \"{}\"은(는) 1 이상의 정수여야 합니다",
                                WORKER_THREADS_VARIABLE, text));
    }
    return count;
}

void network_thread(CommandReceiver commands, StatusSender status, const NetworkLoop& loop) {
    auto count = with_context(worker_count(std::getenv(WORKER_THREADS_VARIABLE)),
                              "비동기 런타임을 만들지 못했습니다");
    if (!count) {
        report(count.error());
        return;  // the channel ends go with this frame
    }
    try {
        boost::asio::thread_pool workers(*count);
        // Runs before the pool's own destructor on every way out. Channel waits, promise
        // completions and strands hold work on the pool, and threads outside it (capture,
        // the media stack's) complete those waits by posting to it: stopping the pool
        // while such work is pending leaves them posting to a pool that is gone. Waiting
        // for the work to run out instead lets each of them finish first, since every
        // session task ends once its session has let go of its channels.
        const DrainOnExit drain{workers};
        boost::asio::io_context io(1);
        std::exception_ptr failure;
        boost::asio::co_spawn(io,
                              loop(std::move(commands), std::move(status), workers.get_executor()),
                              [&failure](std::exception_ptr e) { failure = e; });
        io.run();
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const std::exception& e) {
        report(Error(e.what()).context("네트워크 스레드가 멈췄습니다"));
    }
}

}  // namespace helper
