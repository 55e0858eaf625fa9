#include "rtc/frame_sender.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace helper::rtc {

std::chrono::nanoseconds frame_duration(std::chrono::steady_clock::time_point previous,
                                        std::chrono::steady_clock::time_point captured_at) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(captured_at - previous);
    return std::clamp(elapsed, MIN_FRAME_DURATION, MAX_FRAME_DURATION);
}

// Multiplies before dividing to lose less than one tick: 33,333,333 ns gives 2,999.
std::uint64_t rtp_ticks(std::chrono::nanoseconds duration) {
    return static_cast<std::uint64_t>(duration.count()) * 90000u / 1'000'000'000u;
}

boost::asio::awaitable<void> frame_sender_task(std::shared_ptr<VideoTrack> track,
                                               FrameReceiver frames, RunningFlag running,
                                               DiagSender diag, SteadyClock clock) {
    std::string_view reason;
    auto previous = clock();
    for (;;) {
        if (!running->is_set()) {
            reason = "중단 요청";
            break;
        }
        std::optional<EncodedFrame> frame = co_await frames.recv();
        if (!frame) {
            reason = "캡처에서 프레임 공급 끊김";
            break;
        }
        MediaSample sample{std::move(frame->bytes), std::chrono::system_clock::now(),
                           frame_duration(previous, frame->captured_at)};
        previous = frame->captured_at;
        if (!track->write_sample(std::move(sample))) {
            reason = "트랙 전송 실패(연결 끊김)";
            break;
        }
    }
    send_diag(diag, fmt::format("화면 전송 루프 종료 — {}", reason));
    running.reset();
    frames.reset();
    track.reset();
    diag.reset();
}

}  // namespace helper::rtc
