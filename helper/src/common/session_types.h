#pragma once

// The channels and flags a session shares with its threads and tasks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "protocol/messages.h"

namespace helper {

// Set while the session lives; clearing it stops the capture thread and the frame sender.
using RunningFlag = std::shared_ptr<std::atomic<bool>>;
// Set by the RTCP reader; taken (read and cleared in one step) by the capture loop.
using KeyframeFlag = std::shared_ptr<std::atomic<bool>>;

inline std::shared_ptr<std::atomic<bool>> make_flag(bool value) {
    return std::make_shared<std::atomic<bool>>(value);
}
inline bool take_flag(const std::shared_ptr<std::atomic<bool>>& flag) {
    return flag->exchange(false);
}

// Annex-B H.264 bytes (start codes kept) of one encode call; never empty.
struct EncodedFrame {
    std::vector<std::uint8_t> bytes;
    // When the grab of its picture began: the frame sender spaces the stream's time stamps by
    // these, not by when it takes the frames off the queue.
    std::chrono::steady_clock::time_point captured_at{};
};

inline constexpr std::size_t FRAME_QUEUE_CAPACITY = 2;

// Capture thread -> frame sender, bounded at FRAME_QUEUE_CAPACITY; the capture side uses
// try_send and never waits.
using FrameSender = Sender<EncodedFrame>;
using FrameReceiver = Receiver<EncodedFrame>;

// Diagnostic lines (Korean texts) -> diagnostic forwarder, unbounded.
using DiagSender = Sender<std::string>;
using DiagReceiver = Receiver<std::string>;

// SDP offer and local ICE candidates -> signal forwarder, unbounded.
using SignalSender = Sender<protocol::Json>;
using SignalReceiver = Receiver<protocol::Json>;

// Session -> input thread, unbounded; the input thread blocks on recv_blocking().
using InputSender = Sender<protocol::InputEvent>;
using InputReceiver = Receiver<protocol::InputEvent>;

// Client messages -> WebSocket writer task, unbounded.
using OutgoingSender = Sender<protocol::ClientMessage>;
using OutgoingReceiver = Receiver<protocol::ClientMessage>;

// Sends one diagnostic line; a closed channel drops it silently. Never waits.
inline void send_diag(const DiagSender& sender, std::string line) {
    sender.send(std::move(line));
}

}  // namespace helper
