/*
 * Feeds encoded frames into a GStreamer pipeline as time-stamped buffers. A write passes the gate,
 * then the bound check, and only then advances the tick counter and pushes. The gate and the bound
 * flag are atomic, so other threads may set them while the frame sender writes.
 */
#include "rtc/gst_track.h"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>

namespace helper::rtc {
namespace {

// Rounds up so that truncating back gives the same tick: tick 1 becomes 11,112 ns, which scales to
// 1, while 11,111 ns would scale to 0.
constexpr std::uint64_t RATE = 90000;

// The first nanosecond whose 90 kHz value (truncated) is `ticks`.
GstClockTime time_of_ticks(std::uint64_t ticks) {
    return (ticks * GST_SECOND + RATE - 1) / RATE;
}

// Takes back the vector released into the buffer and deletes it on return.
void free_bytes(gpointer data) {
    std::unique_ptr<std::vector<std::uint8_t>> owned(static_cast<std::vector<std::uint8_t>*>(data));
}

}  // namespace

GstVideoTrack::GstVideoTrack(GstRef<GstElement> appsrc, std::shared_ptr<void> owner,
                             std::shared_ptr<TrackGate> gate)
    : appsrc_(std::move(appsrc)), owner_(std::move(owner)), gate_(std::move(gate)) {}

void GstVideoTrack::bind() {
    bound_.store(true);
}

void TrackGate::close(std::string reason) {
    bool expected = false;
    // One caller wins the claim and writes the reason; closed_ is set after that, so a reader that
    // sees it true reads a finished string that no longer changes.
    if (claimed_.compare_exchange_strong(expected, true)) {
        reason_ = std::move(reason);
        closed_.store(true);
    }
}

std::optional<std::string> TrackGate::closed() const {
    if (!closed_.load()) {
        return std::nullopt;
    }
    return reason_;
}

void GstVideoTrack::close(std::string reason) {
    gate_->close(std::move(reason));
}

Result<void> GstVideoTrack::write_sample(MediaSample sample) {
    if (auto reason = gate_->closed()) {
        return fail(std::move(*reason));
    }
    // Samples dropped here leave ticks_ unset, so the timeline starts with the first one pushed.
    if (!bound_.load() || sample.data.empty()) {
        return {};
    }
    // A running time of 2 s starts the counter at 180,000.
    if (!ticks_) {
        // Start at the pipeline's running time so that sender reports map sensibly.
        const GstClockTime running = gst_element_get_current_running_time(appsrc_.get());
        ticks_ = GST_CLOCK_TIME_IS_VALID(running) ? running * RATE / GST_SECOND : 0;
    }
    const GstClockTime pts = time_of_ticks(*ticks_);
    *ticks_ += rtp_ticks(sample.duration);
    // The next sample's pts is computed from this same tick count, so durations join without gaps
    // and rounding does not add up.
    const GstClockTime next = time_of_ticks(*ticks_);

    // The payloader reads the bytes where they are; the buffer frees them when done.
    auto bytes = std::make_unique<std::vector<std::uint8_t>>(std::move(sample.data));
    // Size and pointer are read before release() gives the vector away.
    const gsize size = bytes->size();
    gpointer data = bytes->data();
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data, size, 0, size,
                                                    bytes.release(), &free_bytes);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = next - pts;
    // The push takes over the buffer even when it fails, so the error path must not unref it.
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer);
    if (flow != GST_FLOW_OK) {
        return fail(
            fmt::format("the video track does not take samples ({})", gst_flow_get_name(flow)));
    }
    return {};
}

}  // namespace helper::rtc
