#pragma once

// One support session: connect, join with the code, wait for the agent, grant consent,
// dispatch the server's messages, start streaming, and end.
//
// Threads: the session and the start of streaming run on the network thread; the socket's
// reader and writer on the stream's strand of the worker pool; the forwarders on the pool;
// input on the session's input thread; the screen on the thread "capture".

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.h"
#include "common/runtime.h"
#include "common/ui.h"
#include "net/streaming.h"
#include "protocol/support_code.h"
#include "rtc/peer_connection.h"

namespace helper::net {

// How long the agent has to be paired after set-up.
inline constexpr std::chrono::seconds PAIRING_TIMEOUT{20};

inline constexpr std::string_view PAIRING_TIMEOUT_TEXT =
    "연결하지 못했습니다. 번호가 맞는지 확인하고 다시 시도해 주세요";

// The context of every end of the connection that nobody here asked for: a failure of the
// connection, or the server closing it before the screen is shared.
inline constexpr std::string_view CONNECTION_LOST_TEXT = "서버와의 연결이 끊어졌습니다";
inline constexpr std::string_view SERVER_CLOSED_TEXT = "the server closed the connection";

// The error of a send on a closed outgoing queue (join or consent).
inline constexpr std::string_view QUEUE_CLOSED_TEXT = "the outgoing message queue is closed";

using StartStreaming =
    std::function<boost::asio::awaitable<Result<std::shared_ptr<rtc::PeerConnection>>>(
        StreamingInputs)>;

struct SessionOptions {
    std::chrono::steady_clock::duration pairing_timeout = PAIRING_TIMEOUT;
    StartStreaming start_streaming = net::start_streaming;
};

// Runs one session to its end on the calling coroutine's executor (the network thread).
// Borrows the window's channel ends for its duration. The writer task, the forwarders, the
// socket reader and the peer connection's tasks run detached on `workers`, which must not be
// empty.
boost::asio::awaitable<Result<void>> run_session(CommandReceiver& commands,
                                                 const StatusSender& status,
                                                 protocol::SupportCode code,
                                                 runtime::Executor workers,
                                                 SessionOptions options = {});

}  // namespace helper::net
