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
    // TURN URLs past the ICE agent's room for relays, which it would refuse one by one.
    std::vector<std::string> skipped_turn;
};

// The ICE agent (libnice) keeps at most this many relays per component; the stack makes two of
// a "turn" URL without a transport (UDP and TCP) and one of any other TURN URL.
inline constexpr std::size_t MAX_TURN_RELAYS = 8;

// Checks every URL of every entry, in order; the first one that fails decides the error.
Result<StackIceServers> stack_ice_servers(const std::vector<protocol::IceServer>& servers);

// What the log says of the skipped URLs, per kind: a line naming each of the first
// NAMED_SKIPPED, then one line counting the rest (a server may send thousands).
inline constexpr std::size_t NAMED_SKIPPED = 3;
std::vector<std::string> skipped_notes(const StackIceServers& ice);

}  // namespace helper::rtc
