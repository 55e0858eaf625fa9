#pragma once

// Moves encoded frames from FrameQueue to the video track, each with its duration: the time
// from the previous frame's capture to its own, so that frames taken off the queue late or
// bunched keep the spacing the screen was grabbed with.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.h"
#include "common/session_types.h"

namespace helper::rtc {

using namespace std::chrono_literals;

inline constexpr std::chrono::nanoseconds MIN_FRAME_DURATION = 1ms;
inline constexpr std::chrono::nanoseconds MAX_FRAME_DURATION = 500ms;

// One access unit for the track.
struct MediaSample {
    std::vector<std::uint8_t> data;
    std::chrono::system_clock::time_point timestamp;  // wall clock when it was taken
    std::chrono::nanoseconds duration{};
};

// A local video track of the WebRTC stack. Writing to a track that no sender carries yet
// (before the answer) discards the sample and succeeds.
class VideoTrack {
  public:
    virtual ~VideoTrack() = default;
    virtual Result<void> write_sample(MediaSample sample) = 0;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The time from `previous` to `captured_at`, clamped to 1 ms .. 500 ms.
std::chrono::nanoseconds frame_duration(std::chrono::steady_clock::time_point previous,
                                        std::chrono::steady_clock::time_point captured_at);

// How far a duration advances the 90 kHz RTP clock (truncated).
std::uint64_t rtp_ticks(std::chrono::nanoseconds duration);

// Runs until the session clears `running`, the capture side closes `frames`, or the track
// refuses a write; reports which as one diagnostic line. `clock` is read once, at the start:
// the first frame's duration counts from then.
boost::asio::awaitable<void> frame_sender_task(std::shared_ptr<VideoTrack> track,
                                               FrameReceiver frames, RunningFlag running,
                                               DiagSender diag,
                                               SteadyClock clock = &std::chrono::steady_clock::now);

}  // namespace helper::rtc
