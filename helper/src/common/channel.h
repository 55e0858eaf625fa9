#pragma once

// Channels between threads and tasks: many senders, one receiver. Senders may be used on
// any thread; the receiver belongs to one task or thread at a time.
//
// - A channel is closed for the receiver when every Sender is gone and the queue is drained.
// - A send fails (the value comes back as false / Closed) once the Receiver is gone; the
//   Receiver's release drops what is still queued.
// - Sends never wait. A bounded channel refuses a value when full (try_send -> Full).
// - The receiver may wait asynchronously (Boost.Asio, cancellable, so it can take part in
//   a wait over several sources without losing an item), or block its thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace helper {

enum class SendResult { Ok, Full, Closed };

namespace detail {

template <class T>
struct ChannelState {
    // Posts the waiting operation's completion to its own executor; holds work on it so
    // the executor's event loop does not run dry while the wait is pending.
    using Waiter = std::move_only_function<void(boost::system::error_code)>;

    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable ready;  // for blocking receivers
    std::deque<T> items;
    const std::size_t capacity;  // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;

    // The one pending asynchronous readiness wait, if any.
    std::optional<Waiter> waiter;
    std::uint64_t waiter_id = 0;

    bool ready_locked() const { return !items.empty() || senders == 0; }

    // A taken waiter, completed (posted to its own executor) when this goes out of scope.
    // Declared before the lock so that it completes after the lock is released: posting to
    // an executor that has shut down destroys the handler at once, and with it possibly a
    // coroutine frame that holds an end of this very channel.
    struct Wake {
        std::optional<Waiter> waiter;
        boost::system::error_code ec;
        Wake() = default;
        Wake(const Wake&) = delete;
        Wake& operator=(const Wake&) = delete;
        ~Wake() {
            if (waiter) {
                (*waiter)(ec);
            }
        }
    };

    // Takes the pending waiter (if any) into `wake`. Call with the lock held.
    void wake_locked(Wake& wake, boost::system::error_code ec = {}) {
        if (!waiter) {
            return;
        }
        wake.waiter = std::move(waiter);
        wake.ec = ec;
        waiter.reset();
    }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { add_ref(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues a value. Returns false (and drops the value) when the receiver is gone.
    // On a bounded channel that is full the value is dropped too: use try_send to tell.
    bool send(T value) const { return try_send(std::move(value)) == SendResult::Ok; }

    SendResult try_send(T value) const {
        if (!state_) {
            return SendResult::Closed;
        }
        typename detail::ChannelState<T>::Wake wake;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) {
            return SendResult::Closed;
        }
        if (state_->capacity != 0 && state_->items.size() >= state_->capacity) {
            return SendResult::Full;
        }
        state_->items.push_back(std::move(value));
        state_->ready.notify_one();
        state_->wake_locked(wake);
        return SendResult::Ok;
    }

    // True once the receiving end has been released.
    bool is_closed() const {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    explicit operator bool() const { return state_ != nullptr; }

    // Gives up this sending end now (as if it went out of scope).
    void reset() {
        if (!state_) {
            return;
        }
        {
            typename detail::ChannelState<T>::Wake wake;
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                state_->ready.notify_all();
                state_->wake_locked(wake);
            }
        }
        state_.reset();
    }

  private:
    friend class Receiver<T>;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        add_ref();
    }
    void add_ref() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    explicit operator bool() const { return state_ != nullptr; }

    // A value if one is queued; nothing otherwise (check closed() to tell why).
    std::optional<T> try_recv() {
        if (!state_) {
            return std::nullopt;
        }
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }

    // True when every sender is gone and nothing is left to receive.
    bool closed() const {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        return state_->items.empty() && state_->senders == 0;
    }

    // Completes (with no error) when a value is queued or the channel is closed, without
    // taking anything. Cancellable: a cancelled wait completes with operation_aborted and
    // takes nothing, so no value is lost when another source wins a combined wait.
    template <class CompletionToken>
    auto async_wait_ready(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
            [state = state_](auto handler) { start_wait(state, std::move(handler)); }, token);
    }

    // Waits for the next value; nothing when the channel is closed and drained.
    boost::asio::awaitable<std::optional<T>> recv() {
        for (;;) {
            if (auto value = try_recv()) {
                co_return value;
            }
            if (closed()) {
                co_return std::nullopt;
            }
            boost::system::error_code ec;
            co_await async_wait_ready(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) {
                co_return std::nullopt;
            }
        }
    }

    // Blocks the calling thread until a value arrives; nothing when closed and drained.
    std::optional<T> recv_blocking() {
        if (!state_) {
            return std::nullopt;
        }
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->ready_locked(); });
        return pop_locked();
    }

    // Gives up the receiving end: later sends fail, queued values are dropped.
    void reset() {
        if (!state_) {
            return;
        }
        std::deque<T> dropped;
        {
            typename State::Wake wake;
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
            state_->wake_locked(wake, boost::asio::error::operation_aborted);
        }
        state_.reset();
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    using State = detail::ChannelState<T>;

    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::optional<T> pop_locked() {
        if (state_->items.empty()) {
            return std::nullopt;
        }
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        return value;
    }

    template <class Handler>
    static void start_wait(const std::shared_ptr<State>& state, Handler handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto executor =
            boost::asio::get_associated_executor(handler, boost::asio::system_executor());
        if (!state) {
            boost::asio::post(executor, [h = std::move(handler)]() mutable {
                std::move(h)(boost::system::error_code{});
            });
            return;
        }
        std::unique_lock lock(state->mutex);
        if (state->ready_locked()) {
            lock.unlock();
            boost::asio::post(executor, [h = std::move(handler)]() mutable {
                std::move(h)(boost::system::error_code{});
            });
            return;
        }
        const std::uint64_t id = ++state->waiter_id;
        if (slot.is_connected()) {
            // Runs on the canceller's thread; only cancels this very wait.
            slot.assign([weak = std::weak_ptr<State>(state), id](boost::asio::cancellation_type) {
                if (auto s = weak.lock()) {
                    typename State::Wake wake;
                    std::lock_guard guard(s->mutex);
                    if (s->waiter && s->waiter_id == id) {
                        s->wake_locked(wake, boost::asio::error::operation_aborted);
                    }
                }
            });
        }
        state->waiter.emplace([h = std::move(handler), executor,
                               work = boost::asio::make_work_guard(executor)](
                                  boost::system::error_code ec) mutable {
            boost::asio::post(executor, [h = std::move(h), ec, work = std::move(work)]() mutable {
                std::move(h)(ec);
            });
        });
    }

    std::shared_ptr<State> state_;
};

// A channel; capacity 0 means unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    Sender<T> sender(state);
    Receiver<T> receiver(state);
    return {std::move(sender), std::move(receiver)};
}

}  // namespace helper
