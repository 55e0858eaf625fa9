/*
 * Builds the JSON trees for outgoing offers and candidates, and sorts an incoming payload into one
 * alternative of a variant. The builders return plain Json, which client::Signal can carry as its
 * payload. A caller of the reader branches on the alternative it gets, because the result type has
 * no separate error channel.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/messages.h"

namespace protocol {

// {"sdp":{"sdp":<sdp>,"type":"offer"}}
Json offer_payload(std::string sdp);

// {"candidate":{"candidate":<text>,"sdpMLineIndex":<index|null>,"sdpMid":<mid|null>}}
Json candidate_payload(std::string candidate, std::optional<std::string> sdp_mid,
                       std::optional<std::uint16_t> sdp_mline_index);

// What a received "signal" payload holds.
namespace received {
struct Answer {
    std::string sdp;
    friend bool operator==(const Answer&, const Answer&) = default;
};
struct AnswerSdpMissing {  // error text "answer SDP 없음"
    friend bool operator==(const AnswerSdpMissing&, const AnswerSdpMissing&) = default;
};
struct Candidate {
    std::string candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;  // low 16 bits of the received number
    friend bool operator==(const Candidate&, const Candidate&) = default;
};
// First in ReceivedSignal, so a default-constructed result holds this alternative.
struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
};
}  // namespace received

using ReceivedSignal = std::variant<received::Nothing, received::Answer, received::AnswerSdpMissing,
                                    received::Candidate>;

inline constexpr std::string_view ANSWER_SDP_MISSING = "answer SDP 없음";

ReceivedSignal read_signal_payload(const Json& payload);

}  // namespace protocol
