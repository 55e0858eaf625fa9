#pragma once

// Moves encoded frames from FrameQueue to the video track, each with its duration.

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

// The time since the previous frame, clamped to 1 ms .. 500 ms.
std::chrono::nanoseconds frame_duration(std::chrono::steady_clock::time_point previous,
                                        std::chrono::steady_clock::time_point now);

// How far a duration advances the 90 kHz RTP clock (truncated).
std::uint64_t rtp_ticks(std::chrono::nanoseconds duration);

// Runs until the session clears `running`, the capture side closes `frames`, or the track
// refuses a write; reports which as one diagnostic line.
boost::asio::awaitable<void> frame_sender_task(std::shared_ptr<VideoTrack> track,
                                               FrameReceiver frames, RunningFlag running,
                                               DiagSender diag,
                                               SteadyClock clock = &std::chrono::steady_clock::now);

}  // namespace helper::rtc
