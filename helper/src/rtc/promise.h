#pragma once

// GstPromise -> Boost.Asio: webrtcbin answers its promises on its own thread, where nothing
// may wait; the answer is posted to the awaiting coroutine's executor instead.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gst/gst.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/error.h"
#include "rtc/gst_ptr.h"

namespace helper::rtc {

struct PromiseOutcome {
    GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
    StructureRef reply;  // a copy of the reply, when there is one
};

// The reply of a promise that must succeed: an error when it was not answered or its reply
// carries an "error" field.
Result<StructureRef> promise_reply(PromiseOutcome outcome);

namespace detail {
struct PromiseBox {
    std::move_only_function<void(PromiseOutcome)> complete;
    bool done = false;
};
void on_promise_changed(GstPromise* promise, gpointer data);
void on_promise_freed(gpointer data);
}  // namespace detail

// Makes a promise, hands it to `start` (which passes it to the stack) and waits for it.
template <class Start>
boost::asio::awaitable<PromiseOutcome> await_promise(Start start) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(PromiseOutcome)>(
        [start = std::move(start)](auto handler) mutable {
            auto executor =
                boost::asio::get_associated_executor(handler, boost::asio::system_executor());
            auto box = std::make_unique<detail::PromiseBox>();
            box->complete = [h = std::move(handler), work = boost::asio::make_work_guard(executor)](
                                PromiseOutcome outcome) mutable {
                auto ex = work.get_executor();
                boost::asio::post(
                    ex, [h = std::move(h), outcome = std::move(outcome),
                         work = std::move(work)]() mutable { std::move(h)(std::move(outcome)); });
            };
            GstPromise* promise = gst_promise_new_with_change_func(
                &detail::on_promise_changed, box.release(), &detail::on_promise_freed);
            start(promise);
            gst_promise_unref(promise);
        },
        boost::asio::use_awaitable);
}

}  // namespace helper::rtc
