#pragma once

// The WebRTC peer connection that carries the screen to the agent. This side is always
// the offerer; the session applies the agent's answer and remote candidates to it.
//
// Threads: create_peer and the methods are awaited on the session's (network) thread, where
// webrtcbin's answers are posted back. The frame sender and the RTCP reader run on the worker
// pool; webrtcbin's callbacks on its own thread, the received RTCP on the RTP session's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.h"
#include "common/runtime.h"
#include "common/session_types.h"
#include "protocol/records.h"

namespace helper::rtc {

class PeerConnection {
  public:
    virtual ~PeerConnection() = default;

    // Parses the SDP text and sets it as the remote description (type answer).
    virtual boost::asio::awaitable<Result<void>> set_remote_answer(std::string sdp) = 0;

    // Adds one remote ICE candidate (no username fragment).
    virtual boost::asio::awaitable<Result<void>> add_remote_candidate(
        std::string candidate, std::optional<std::string> sdp_mid,
        std::optional<std::uint16_t> sdp_mline_index) = 0;
};

// What a connection is built from; every sender and flag here is the connection's own clone.
struct PeerInputs {
    std::vector<protocol::IceServer> ice_servers;
    SignalSender signals;  // the offer and local candidates go here
    FrameReceiver frames;  // the capture thread's encoded frames
    StreamContext stream;
    // The RTCP reader and the frame sender run here; empty: the calling coroutine's executor.
    runtime::Executor workers;
};

// Builds the connection, starts the frame sender and the RTCP reader, sets both
// connection callbacks, and sends the offer on `inputs.signals` before it returns.
boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>>> create_peer(PeerInputs inputs);

}  // namespace helper::rtc
