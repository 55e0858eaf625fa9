#include "rtc/frame_sender.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "rtc/gst_track.h"
#include "support.h"

namespace helper::rtc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock that returns the given readings one after another.
class ScriptedClock {
  public:
    explicit ScriptedClock(std::vector<Clock::duration> offsets) {
        for (auto o : offsets) {
            readings_.push_back(Clock::time_point{} + 1h + o);
        }
    }
    SteadyClock function() {
        return [this] {
            std::lock_guard lock(mutex_);
            return readings_.at(next_++);
        };
    }

  private:
    std::mutex mutex_;
    std::vector<Clock::time_point> readings_;
    std::size_t next_ = 0;
};

// appsrc -> rtph264pay -> appsink: the track's real payloading, without a network.
class PayloaderPipeline {
  public:
    PayloaderPipeline() {
        EXPECT_TRUE(ensure_gstreamer());
        GError* error = nullptr;
        pipeline_.reset(static_cast<GstElement*>(gst_object_ref_sink(
            gst_parse_launch("appsrc name=src format=time is-live=true "
                             "caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
                             "rtph264pay pt=125 aggregate-mode=zero-latency ! "
                             "appsink name=sink sync=false emit-signals=false",
                             &error))));
        EXPECT_EQ(error, nullptr);
        appsrc_.reset(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "src"));
        appsink_.reset(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink"));
        gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    }
    ~PayloaderPipeline() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

    std::shared_ptr<GstVideoTrack> track() {
        return std::make_shared<GstVideoTrack>(add_ref(appsrc_.get()), nullptr);
    }
    void stop() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

    // RTP time stamps of the packets that came out, waiting up to `timeout` for each.
    std::vector<std::uint32_t> timestamps(std::size_t count, GstClockTime timeout) {
        std::vector<std::uint32_t> out;
        while (out.size() < count) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_.get()), timeout);
            if (sample == nullptr) {
                break;
            }
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                if (map.size >= 12) {
                    out.push_back((std::uint32_t{map.data[4]} << 24) |
                                  (std::uint32_t{map.data[5]} << 16) |
                                  (std::uint32_t{map.data[6]} << 8) | map.data[7]);
                }
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        return out;
    }

  private:
    GstRef<GstElement> pipeline_;
    GstRef<GstElement> appsrc_;
    GstRef<GstElement> appsink_;
};

EncodedFrame small_idr(std::uint8_t tag, Clock::time_point captured_at = {}) {
    return EncodedFrame{{0, 0, 0, 1, 0x65, 0x88, tag, 0x80}, captured_at};
}

struct Run {
    std::vector<std::string> diag;
};

Run run_sender(testing::Workers& workers, std::shared_ptr<VideoTrack> track, FrameReceiver frames,
               RunningFlag running, SteadyClock clock) {
    auto [diag_tx, diag_rx] = make_channel<std::string>();
    workers.run(frame_sender_task(std::move(track), std::move(frames), std::move(running),
                                  std::move(diag_tx), std::move(clock)));
    return Run{testing::drain(diag_rx)};
}

TEST(FrameDuration, ClampsAndTruncates) {
    struct Case {
        Clock::duration elapsed;
        std::chrono::nanoseconds duration;
        std::uint64_t ticks;
    };
    const std::vector<Case> cases = {
        {200us, 1ms, 90},
        {0ns, 1ms, 90},
        {-5ms, 1ms, 90},
        {40ms, 40ms, 3600},
        {3s, 500ms, 45000},
        {500ms, 500ms, 45000},
        {66'666'666ns, 66'666'666ns, 5999},
        {66ms, 66ms, 5940},
    };
    const Clock::time_point base{};
    for (const auto& c : cases) {
        const auto d = frame_duration(base, base + c.elapsed);
        EXPECT_EQ(d, c.duration) << c.elapsed.count();
        EXPECT_EQ(rtp_ticks(d), c.ticks) << c.elapsed.count();
    }
}

// The frames are all queued before the task starts and taken off the queue whenever it gets
// to them; the clock readings after the task's start are when a frame would be taken off
// (late, bunched or evenly), and none of them may show in the time stamps.
TEST(FrameSender, SpacesTheTimeStampsByTheCaptureTimes) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> captured;  // after the task's start
        std::vector<Clock::duration> taken;     // likewise
        std::vector<std::uint32_t> steps;
    };
    const std::vector<Case> cases = {
        {"taken off late and bunched",
         {66ms, 132ms, 198ms, 264ms},
         {1s, 1s + 10us, 1s + 20us, 1s + 30us},
         {5940, 5940, 5940}},
        {"the spacing clamped and truncated",
         {40ms, 40ms + 200us, 3040ms + 200us, 3040ms + 200us + 66'666'666ns,
          3106ms + 200us + 66'666'666ns, 3200ms + 200us + 66'666'666ns},
         {2s, 2s + 1us, 2s + 2us, 2s + 3us, 2s + 4us, 2s + 5us},
         {3600, 90, 45000, 5999, 5940}},
        {"a frame dropped before the queue, the rest taken evenly",
         {66ms, 198ms, 264ms},
         {66ms, 132ms, 198ms},
         {5940, 11880}},
        {"captured before the task started", {-70ms, -4ms, 62ms}, {0ms, 0ms, 66ms}, {90, 5940}},
    };
    for (const auto& c : cases) {
        testing::Workers workers;
        PayloaderPipeline pipeline;
        auto track = pipeline.track();
        track->bind();
        std::vector<Clock::duration> readings = {0ms};
        readings.insert(readings.end(), c.taken.begin(), c.taken.end());
        ScriptedClock clock(readings);
        const Clock::time_point start = Clock::time_point{} + 1h;  // the clock's first reading
        auto [frames_tx, frames_rx] = make_channel<EncodedFrame>();
        for (std::size_t i = 0; i < c.captured.size(); ++i) {
            frames_tx.send(small_idr(static_cast<std::uint8_t>(i), start + c.captured[i]));
        }
        frames_tx.reset();
        const auto run = run_sender(workers, track, std::move(frames_rx), make_running_flag(true),
                                    clock.function());
        EXPECT_EQ(run.diag,
                  std::vector<std::string>{"화면 전송 루프 종료 — 캡처에서 프레임 공급 끊김"})
            << c.name;

        const auto stamps = pipeline.timestamps(c.captured.size(), 2 * GST_SECOND);
        ASSERT_EQ(stamps.size(), c.captured.size()) << c.name;
        std::vector<std::uint32_t> steps;
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            steps.push_back(stamps[i] - stamps[i - 1]);
        }
        EXPECT_EQ(steps, c.steps) << c.name;
    }
}

TEST(FrameSender, DiscardsFramesUntilTheTrackIsBound) {
    testing::Workers workers;
    PayloaderPipeline pipeline;
    ScriptedClock clock({0ms, 10ms, 20ms, 30ms});
    auto [frames_tx, frames_rx] = make_channel<EncodedFrame>();
    for (std::uint8_t i = 0; i < 3; ++i) {
        frames_tx.send(small_idr(i));
    }
    frames_tx.reset();
    const auto run = run_sender(workers, pipeline.track(), std::move(frames_rx),
                                make_running_flag(true), clock.function());
    EXPECT_EQ(run.diag,
              std::vector<std::string>{"화면 전송 루프 종료 — 캡처에서 프레임 공급 끊김"});
    EXPECT_TRUE(pipeline.timestamps(1, 200 * GST_MSECOND).empty());
}

TEST(FrameSender, EndsForEachReason) {
    struct Case {
        const char* name;
        bool running;
        bool stop_pipeline;
        bool close_track;  // what a failed or closed connection does
        bool close_queue;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"running flag clear", false, false, false, false, "화면 전송 루프 종료 — 중단 요청"},
        {"queue closed", true, false, false, true,
         "화면 전송 루프 종료 — 캡처에서 프레임 공급 끊김"},
        {"track write fails", true, true, false, false,
         "화면 전송 루프 종료 — 트랙 전송 실패(연결 끊김)"},
        {"connection gone", true, false, true, false,
         "화면 전송 루프 종료 — 트랙 전송 실패(연결 끊김)"},
    };
    for (const auto& c : cases) {
        testing::Workers workers;
        PayloaderPipeline pipeline;
        auto track = pipeline.track();
        track->bind();
        if (c.stop_pipeline) {
            pipeline.stop();
        }
        if (c.close_track) {
            track->close("the peer connection is failed");
        }
        ScriptedClock clock({0ms, 10ms, 20ms});
        auto [frames_tx, frames_rx] = make_channel<EncodedFrame>(FRAME_QUEUE_CAPACITY);
        if (!c.close_queue) {
            ASSERT_EQ(frames_tx.try_send(small_idr(1)), SendResult::Ok);
        }
        auto sender = c.close_queue ? FrameSender() : frames_tx;
        frames_tx.reset();
        const auto run = run_sender(workers, track, std::move(frames_rx),
                                    make_running_flag(c.running), clock.function());
        EXPECT_EQ(run.diag, std::vector<std::string>{c.line}) << c.name;
        // The task let go of the queue: the capture side's next send fails.
        if (sender) {
            EXPECT_EQ(sender.try_send(small_idr(2)), SendResult::Closed) << c.name;
        }
    }
}

}  // namespace
}  // namespace helper::rtc
