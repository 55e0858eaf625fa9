/*
 * Carries the end of a GstPromise to its waiter as one PromiseOutcome, then turns that into a
 * Result. Either the change callback or the free callback completes the box, and its done flag
 * keeps the second from completing it again.
 */
#include "rtc/promise.h"

#include <fmt/format.h>

namespace helper::rtc {
namespace detail {

void on_promise_changed(GstPromise* promise, gpointer data) {
    auto* box = static_cast<PromiseBox*>(data);
    if (box->done) {
        return;
    }
    box->done = true;
    PromiseOutcome outcome;
    outcome.result = gst_promise_wait(promise);  // already decided: returns at once
    if (outcome.result == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure* reply = gst_promise_get_reply(promise)) {
            // The promise owns its reply, so the outcome keeps a copy that can outlive it.
            outcome.reply.reset(gst_structure_copy(reply));
        }
    }
    box->complete(std::move(outcome));
}

void on_promise_freed(gpointer data) {
    std::unique_ptr<PromiseBox> box(static_cast<PromiseBox*>(data));
    if (!box->done) {
        // Dropped unanswered: the waiter must still resume.
        box->done = true;
        box->complete(PromiseOutcome{GST_PROMISE_RESULT_EXPIRED, nullptr});
    }
}

}  // namespace detail

Result<StructureRef> promise_reply(PromiseOutcome outcome) {
    switch (outcome.result) {
        case GST_PROMISE_RESULT_REPLIED:
            break;
        case GST_PROMISE_RESULT_INTERRUPTED:
            return fail("the WebRTC stack interrupted the operation");
        // A promise freed unanswered lands here, as EXPIRED.
        default:
            return fail("the WebRTC stack did not answer");
    }
    // REPLIED alone is not success: the stack reports a failed operation in this field.
    if (outcome.reply && gst_structure_has_field(outcome.reply.get(), "error")) {
        GError* raw = nullptr;
        gst_structure_get(outcome.reply.get(), "error", G_TYPE_ERROR, &raw, nullptr);
        GErrorRef error(raw);
        return fail(error ? std::string(error->message) : std::string("unknown error"));
    }
    // May be null: an answer without a structure still succeeds, so check before reading fields.
    return std::move(outcome.reply);
}

}  // namespace helper::rtc
