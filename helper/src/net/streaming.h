#pragma once

// The start of streaming, called by the session once the agent is paired and the ICE server
// list is known.

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.h"
#include "common/runtime.h"
#include "common/session_types.h"
#include "protocol/records.h"
#include "rtc/peer_connection.h"

namespace helper::net {

// What the start of streaming gets from the session. Every sender here is the
// streaming side's own clone; the session keeps its own.
struct StreamingInputs {
    std::vector<protocol::IceServer> ice_servers;  // a copy of the session's list
    SignalSender signals;                          // the offer and local candidates go here
    StreamContext stream;                          // shared by the capture thread and the peer
    runtime::Executor workers;                     // the peer connection's tasks run here
};

// Probes the screen, starts the capture thread and builds the peer connection, which has
// queued its offer on `signals` when this returns. On failure it has already sent the
// diagnostic line ("화면 캡처 시작 실패: {}" or "화면 연결 시작 실패: {}" with the whole
// chain), and the error carries that same chain. Runs on the network thread; the session
// sends "화면 전송 시작 (중계 서버 {}개)" before and UiState Sharing after a success.
boost::asio::awaitable<Result<std::shared_ptr<rtc::PeerConnection>>> start_streaming(
    StreamingInputs inputs);

}  // namespace helper::net
