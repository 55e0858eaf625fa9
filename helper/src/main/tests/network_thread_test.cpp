#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/runtime.h"
#include "main/network_thread.h"
#include "main/platform.h"

namespace helper {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The whole text must be a plain decimal number: a sign, a trailing blank or an empty value is
// refused instead of being skipped or read as far as it goes.
TEST(WorkerCountTest, ReadsAWholeNumberAboveZero) {
    struct Case {
        const char* value;
        std::optional<unsigned> count;  // nothing: the thread must not start
    };
    // The last value does not fit even in 64 bits. It must be refused, not wrapped round or cut to
    // the largest number.
    const Case cases[] = {
        {"2", 2u},
        {"1", 1u},
        {"64", 64u},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"two", std::nullopt},
        {"", std::nullopt},
        {"3 ", std::nullopt},
        {"+3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto count = worker_count(c.value);
        EXPECT_EQ(count ? std::optional(*count) : std::nullopt, c.count) << c.value;
    }
    // An unset variable is no error: the count is then the number of processors, which is at least
    // one.
    EXPECT_EQ(worker_count(nullptr), platform::processor_count());
    EXPECT_GE(platform::processor_count(), 1u);
}

// Runs network_thread on a thread of its own with the given loop; returns the window's ends.
struct Started {
    CommandSender commands;
    StatusReceiver status;
    // This future comes from std::async, so destroying it waits for the thread. Members are
    // destroyed in reverse order, while commands is still open, so a caller whose loop reads
    // commands must reset commands first or the wait never ends.
    std::future<void> ended;
};

Started start(NetworkLoop loop) {
    auto [commands_tx, commands_rx] = make_channel<UiCommand>();
    auto [status_tx, status_rx] = make_channel<UiState>();
    // The async policy forces a new thread. A deferred call would run on whichever thread waits
    // for the future, and the comparison of thread ids would mean nothing.
    auto ended = std::async(std::launch::async,
                            [commands = std::move(commands_rx), status = std::move(status_tx),
                             loop = std::move(loop)]() mutable {
                                network_thread(std::move(commands), std::move(status), loop);
                            });
    return {std::move(commands_tx), std::move(status_rx), std::move(ended)};
}

TEST(NetworkThreadTest, RunsTheLoopOnItsOwnThreadWithTheRequestedWorkers) {
    ::setenv(WORKER_THREADS_VARIABLE, "2", 1);
    std::promise<std::thread::id> loop_thread;
    std::mutex mutex;
    std::set<std::thread::id> workers;
    auto started = start([&](CommandReceiver commands, StatusSender status,
                             runtime::Executor pool) -> asio::awaitable<void> {
        loop_thread.set_value(std::this_thread::get_id());
        // Two tasks that wait for each other prove two workers; many more tasks find no third.
        std::barrier both(2);
        std::promise<void> done;
        std::atomic<int> left = 40;
        for (int i = 0; i < 40; ++i) {
            asio::post(pool, [&, i] {
                if (i < 2) {
                    both.arrive_and_wait();
                }
                {
                    std::lock_guard lock(mutex);
                    workers.insert(std::this_thread::get_id());
                }
                if (--left == 0) {
                    done.set_value();
                }
            });
        }
        done.get_future().wait();
        // Then the loop's own work: answer each command until the window goes.
        while (auto command = co_await commands.recv()) {
            status.send(ui::Connecting{});
        }
    });
    const auto loop_id = loop_thread.get_future().get();
    EXPECT_TRUE(started.commands.send(ui::Stop{}));
    for (int i = 0; i < 200 && !started.status.try_recv(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    started.commands.reset();
    EXPECT_EQ(started.ended.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(workers.size(), 2u);
    EXPECT_FALSE(workers.contains(loop_id));
    EXPECT_NE(loop_id, std::this_thread::get_id());
}

TEST(NetworkThreadTest, TimersAndCommandsSentBeforeTheLoopRunsWork) {
    ::unsetenv(WORKER_THREADS_VARIABLE);
    auto [commands_tx, commands_rx] = make_channel<UiCommand>();
    auto [status_tx, status_rx] = make_channel<UiState>();
    commands_tx.send(ui::Stop{});  // before the thread even exists
    std::thread thread(
        [](CommandReceiver commands, StatusSender status) {
            network_thread(
                std::move(commands), std::move(status),
                [](CommandReceiver c, StatusSender s, runtime::Executor) -> asio::awaitable<void> {
                    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
                    co_await timer.async_wait(asio::use_awaitable);
                    while (co_await c.recv()) {
                        s.send(ui::Ended{});
                    }
                });
        },
        std::move(commands_rx), std::move(status_tx));
    commands_tx.reset();
    thread.join();
    const auto state = status_rx.try_recv();
    ASSERT_TRUE(state);
    EXPECT_TRUE(std::holds_alternative<ui::Ended>(*state));
    EXPECT_TRUE(status_rx.closed());
}

asio::awaitable<void> drain_channel(Receiver<int> values, std::atomic<bool>* drained) {
    for (;;) {
        auto value = co_await values.recv();
        if (!value) {
            break;
        }
    }
    *drained = true;
}

// Starts drain_channel on the pool, hands out the channel's sender, then runs until the
// window goes.
asio::awaitable<void> hand_out_a_waiting_task(CommandReceiver commands, runtime::Executor pool,
                                              std::promise<Sender<int>>* handed,
                                              std::atomic<bool>* drained) {
    auto channel = make_channel<int>();
    asio::co_spawn(pool, drain_channel(std::move(channel.second), drained), asio::detached);
    handed->set_value(std::move(channel.first));
    while (auto command = co_await commands.recv()) {
    }
}

// A task on the pool waits on a channel that a thread outside the pool (as the capture thread
// does) completes only after the loop has ended: the pool stays until that wait has run.
TEST(NetworkThreadTest, OutlivesWorkThatAThreadOutsideThePoolStillCompletes) {
    ::setenv(WORKER_THREADS_VARIABLE, "2", 1);
    std::promise<Sender<int>> handed;
    std::atomic<bool> drained = false;
    auto started = start([&](CommandReceiver commands, StatusSender, runtime::Executor pool) {
        return hand_out_a_waiting_task(std::move(commands), std::move(pool), &handed, &drained);
    });
    auto values = handed.get_future().get();
    started.commands.reset();  // the window is gone: the loop ends
    // The network thread must not end (and free its pool) while the task still waits.
    EXPECT_EQ(started.ended.wait_for(200ms), std::future_status::timeout);
    std::thread outside([values = std::move(values)]() mutable {
        values.send(1);
        values.reset();  // completes the pool task's wait by posting to the pool
    });
    outside.join();
    EXPECT_EQ(started.ended.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(drained);
}

TEST(NetworkThreadTest, BadWorkerCountEndsTheThreadAndReleasesBothEnds) {
    for (const char* value : {"0", "many", "-2"}) {
        ::setenv(WORKER_THREADS_VARIABLE, value, 1);
        bool ran = false;
        ::testing::internal::CaptureStderr();
        auto started =
            start([&](CommandReceiver, StatusSender, runtime::Executor) -> asio::awaitable<void> {
                ran = true;
                co_return;
            });
        started.ended.wait();
        const auto report = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ran) << value;
        EXPECT_NE(report.find(WORKER_THREADS_VARIABLE), std::string::npos) << report;
        EXPECT_FALSE(started.commands.send(ui::Stop{})) << value;  // nobody receives
        EXPECT_TRUE(started.status.closed()) << value;             // nobody sends
    }
}

}  // namespace
}  // namespace helper
