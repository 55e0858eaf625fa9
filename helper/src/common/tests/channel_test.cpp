#include "common/channel.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace helper {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

TEST(ChannelTest, ClosesForReceiverWhenLastSenderGoesAfterDrain) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> second = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(second.send(2));
    tx.reset();
    EXPECT_FALSE(rx.closed());
    second.reset();
    EXPECT_FALSE(rx.closed());  // items still queued
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_TRUE(rx.closed());
}

TEST(ChannelTest, SendFailsAndQueuedItemsDropWhenReceiverGoes) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto item = std::make_shared<int>(7);
    EXPECT_TRUE(tx.send(item));
    EXPECT_EQ(item.use_count(), 2);
    rx.reset();
    EXPECT_EQ(item.use_count(), 1);  // dropped with the receiver
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(item));
}

TEST(ChannelTest, BoundedChannelRefusesWhenFull) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), SendResult::Ok);
    EXPECT_EQ(tx.try_send(2), SendResult::Ok);
    EXPECT_EQ(tx.try_send(3), SendResult::Full);
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(tx.try_send(4), SendResult::Ok);
    rx.reset();
    EXPECT_EQ(tx.try_send(5), SendResult::Closed);
}

TEST(ChannelTest, BlockingReceiveGetsItemsFromAnotherThreadThenClose) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 1000; ++i) {
            tx.send(i);
        }
    });
    std::vector<int> got;
    while (auto v = rx.recv_blocking()) {
        got.push_back(*v);
    }
    producer.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(got[i], i);
    }
}

TEST(ChannelTest, AsyncReceiveKeepsIoContextAliveAndSeesClose) {
    asio::io_context io;
    auto [tx, rx] = make_channel<std::string>();
    std::vector<std::string> got;
    bool ended = false;
    asio::co_spawn(
        io,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            while (auto line = co_await rx.recv()) {
                got.push_back(*line);
            }
            ended = true;
        },
        asio::detached);
    std::thread producer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(50ms);  // the receiver is waiting by now
        tx.send("a");
        tx.send("b");
        std::this_thread::sleep_for(20ms);
        tx.send("c");
    });
    io.run();  // must not return before the channel closes
    producer.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

// A readiness wait that loses a race against a timer takes nothing: the item stays queued.
TEST(ChannelTest, CancelledWaitInCombinedWaitLosesNoItem) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>();
    int timer_wins = 0;
    std::promise<void> timer_won;
    std::vector<int> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (got.size() < 200) {
                asio::steady_timer timer(co_await asio::this_coro::executor, 100us);
                auto winner = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                                        rx.async_wait_ready(asio::as_tuple(asio::use_awaitable)));
                if (winner.index() == 0 && ++timer_wins == 1) {
                    timer_won.set_value();
                }
                while (auto v = rx.try_recv()) {
                    got.push_back(*v);
                }
            }
        },
        asio::detached);
    std::thread producer([tx = std::move(tx), won = timer_won.get_future()]() mutable {
        for (int i = 0; i < 200; ++i) {
            tx.send(i);
            std::this_thread::sleep_for(std::chrono::microseconds(37 * (i % 5)));
            // Halfway, the queue runs dry until the timer has won once: a slow build, whose
            // receiver always finds items waiting, still sees the race both ways.
            if (i == 99) {
                won.wait();
            }
        }
    });
    io.run();
    producer.join();
    ASSERT_EQ(got.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(got[i], i);
    }
    EXPECT_GT(timer_wins, 0);  // the race was really exercised
}

}  // namespace
}  // namespace helper
