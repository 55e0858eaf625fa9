#pragma once

// The ICE candidate attribute's grammar (RFC 8839): what the stack gathers is read here and
// written out again in the one form the program sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace helper::rtc {

// One ICE candidate attribute (RFC 8839), as far as the program reads it.
struct IceCandidate {
    std::string foundation;
    std::uint16_t component = 1;
    std::string transport;  // "udp" or "tcp"
    std::uint32_t priority = 0;
    std::string address;
    std::uint16_t port = 0;
    std::string type;                     // "host", "srflx", "prflx" or "relay"
    std::optional<std::string> tcp_type;  // TCP candidates
    std::optional<std::string> related_address;
    std::optional<std::uint16_t> related_port;
};

// Reads "candidate:..." (an "a=" in front and the "candidate:" prefix itself are optional);
// extensions after the fixed items other than raddr, rport and tcptype are skipped.
Result<IceCandidate> parse_candidate(std::string_view text);

// "candidate:" + the eight items, then " tcptype T" and " raddr A rport P" when present.
std::string candidate_text(const IceCandidate& candidate);

}  // namespace helper::rtc
