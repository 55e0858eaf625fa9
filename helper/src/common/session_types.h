#pragma once

// The channels and flags a session shares with its threads and tasks. Each end belongs to
// whoever holds it; the flags are atomic and may be read and set on any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "protocol/messages.h"

namespace helper {

// Set while the session lives; clearing it stops the capture thread and the frame sender.
class RunningState {
  public:
    explicit RunningState(bool set) : value_(set) {}
    void set() { value_.store(true); }
    void clear() { value_.store(false); }
    bool is_set() const { return value_.load(); }

  private:
    std::atomic<bool> value_;
};

// Set by the RTCP reader; taken (read and cleared in one step) by the capture loop.
class KeyframeRequest {
  public:
    void set() { value_.store(true); }
    bool take() { return value_.exchange(false); }
    // Looks without taking; for watchers that must not consume the request.
    bool is_set() const { return value_.load(); }

  private:
    std::atomic<bool> value_{false};
};

// Two distinct handle types, so the one cannot be passed where the other is meant.
using RunningFlag = std::shared_ptr<RunningState>;
using KeyframeFlag = std::shared_ptr<KeyframeRequest>;

static_assert(!std::is_convertible_v<RunningFlag, KeyframeFlag> &&
              !std::is_convertible_v<KeyframeFlag, RunningFlag>);

inline RunningFlag make_running_flag(bool set) {
    return std::make_shared<RunningState>(set);
}
inline KeyframeFlag make_keyframe_flag() {
    return std::make_shared<KeyframeRequest>();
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

// The session's handles that every worker of one stream (the capture thread, the peer
// connection's tasks) shares. Each worker holds its own clones and lets go of them as it ends.
struct StreamContext {
    DiagSender diag;
    RunningFlag running;    // cleared by the session at its end
    KeyframeFlag keyframe;  // set on keyframe requests, taken by the capture loop
};

// Sends one diagnostic line; a closed channel drops it silently. Never waits.
inline void send_diag(const DiagSender& sender, std::string line) {
    sender.send(std::move(line));
}

}  // namespace helper
