#pragma once

// The session's ICE server list, checked and turned into the URIs webrtcbin takes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "protocol/records.h"

namespace helper::rtc {

// A STUN or TURN URL (RFC 7064 / RFC 7065): scheme:host[:port][?transport=udp|tcp].
struct IceUrl {
    std::string scheme;  // "stun", "stuns", "turn" or "turns"
    std::string host;    // an IPv6 literal keeps its brackets
    std::optional<std::uint16_t> port;
    std::optional<std::string> transport;  // TURN only
};

Result<IceUrl> parse_ice_url(std::string_view url);

// What webrtcbin is given: one STUN server ("stun://host:port") and any number of TURN
// servers ("turn(s)://user:credential@host:port[?transport=...]", user and credential
// percent-encoded).
struct StackIceServers {
    std::optional<std::string> stun_server;
    std::vector<std::string> turn_servers;
    // URLs that are valid but that the stack cannot use (a second STUN server, STUN over TLS).
    std::vector<std::string> skipped;
};

// Checks every URL of every entry, in order; the first one that fails decides the error.
Result<StackIceServers> stack_ice_servers(const std::vector<protocol::IceServer>& servers);

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string percent_encode(std::string_view text);

}  // namespace helper::rtc
