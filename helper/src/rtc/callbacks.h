#pragma once

// The two handlers the peer connection calls: connection-state lines and local ICE
// candidates (trickle ICE).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/session_types.h"
#include "rtc/candidate.h"

namespace helper::rtc {

enum class PeerConnectionState : std::uint8_t {
    Unspecified,
    New,
    Connecting,
    Connected,
    Disconnected,
    Failed,
    Closed,
};

std::string_view state_name(PeerConnectionState state);

// Sends "WebRTC 연결 상태: <name>" on `diag`; a closed channel drops it.
void peer_state_callback(const DiagSender& diag, PeerConnectionState state);

// Sends the candidate's payload on `signals` (sdpMid "", sdpMLineIndex 0). Nothing for the
// end of gathering (no candidate) or a candidate text that does not parse.
void ice_candidate_callback(const SignalSender& signals,
                            std::optional<std::string> stack_candidate);

// The offer and the local candidates in the order an agent can apply them. The stack gathers
// while the offer is being set as the local description, before the offer can be sent; an
// agent that applies each candidate as it comes refuses one that precedes the offer. So the
// candidates found until then are held and go out right after the offer, in the order found;
// later ones go out at once. Safe from any thread.
class OfferFirstSignals {
  public:
    explicit OfferFirstSignals(SignalSender signals);

    // The stack's candidate handler (ice_candidate_callback's rules).
    void candidate(std::optional<std::string> stack_candidate);
    // Sends the offer payload, then the candidates held back. Once only.
    void offer(std::string sdp);

  private:
    std::mutex mutex_;
    SignalSender signals_;
    bool offer_sent_ = false;
    std::vector<protocol::Json> held_;
};

}  // namespace helper::rtc
