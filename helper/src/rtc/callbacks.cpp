#include "rtc/callbacks.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "protocol/signal_payload.h"

namespace helper::rtc {

std::string_view state_name(PeerConnectionState state) {
    switch (state) {
        case PeerConnectionState::New:
            return "new";
        case PeerConnectionState::Connecting:
            return "connecting";
        case PeerConnectionState::Connected:
            return "connected";
        case PeerConnectionState::Disconnected:
            return "disconnected";
        case PeerConnectionState::Failed:
            return "failed";
        case PeerConnectionState::Closed:
            return "closed";
        case PeerConnectionState::Unspecified:
            break;
    }
    // The switch has no default, so Unspecified and a value outside the enum both end here.
    return "Unspecified";
}

void peer_state_callback(const DiagSender& diag, PeerConnectionState state) {
    send_diag(diag, fmt::format("WebRTC 연결 상태: {}", state_name(state)));
}

namespace {

std::optional<protocol::Json> candidate_signal(const std::optional<std::string>& stack_candidate) {
    if (!stack_candidate) {
        return std::nullopt;
    }
    const auto parsed = parse_candidate(*stack_candidate);
    if (!parsed) {
        return std::nullopt;
    }
    return protocol::candidate_payload(candidate_text(*parsed), std::string(), std::uint16_t{0});
}

}  // namespace

void ice_candidate_callback(const SignalSender& signals,
                            std::optional<std::string> stack_candidate) {
    if (auto payload = candidate_signal(stack_candidate)) {
        signals.send(std::move(*payload));
    }
}

OfferFirstSignals::OfferFirstSignals(SignalSender signals) : signals_(std::move(signals)) {}

void OfferFirstSignals::candidate(std::optional<std::string> stack_candidate) {
    // Sent under the lock: the channel then holds the payloads in the order decided here.
    const std::lock_guard lock(mutex_);
    if (offer_sent_) {
        ice_candidate_callback(signals_, std::move(stack_candidate));
    } else if (auto payload = candidate_signal(stack_candidate)) {
        held_.push_back(std::move(*payload));
    }
}

void OfferFirstSignals::offer(std::string sdp) {
    const std::lock_guard lock(mutex_);
    if (offer_sent_) {
        return;
    }
    offer_sent_ = true;
    signals_.send(protocol::offer_payload(std::move(sdp)));
    for (auto& payload : held_) {
        signals_.send(std::move(payload));
    }
    held_.clear();
}

}  // namespace helper::rtc
