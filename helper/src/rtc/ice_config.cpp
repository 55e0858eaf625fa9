#include "rtc/ice_config.h"

#include <charconv>

#include <fmt/format.h>

#include "rtc/secrets.h"

namespace helper::rtc {
namespace {

bool is_host_char(unsigned char c) {
    return is_unreserved(c) || c == '%';
}

std::unexpected<Error> bad_url(std::string_view url, std::string_view why) {
    return fail(fmt::format("invalid ICE server URL {} ({})", mask_secrets(url), why));
}

}  // namespace

Result<IceUrl> parse_ice_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) {
        return bad_url(url, "no scheme");
    }
    IceUrl parsed;
    parsed.scheme = std::string(url.substr(0, colon));
    if (parsed.scheme != "stun" && parsed.scheme != "stuns" && parsed.scheme != "turn" &&
        parsed.scheme != "turns") {
        return fail(fmt::format("unknown ICE server URL scheme: {}", mask_secrets(url)));
    }
    const bool turn = parsed.scheme.starts_with("turn");
    std::string_view rest = url.substr(colon + 1);

    std::string_view query;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
        if (!turn) {
            return bad_url(url, "a STUN URL takes no query");
        }
        if (query != "transport=udp" && query != "transport=tcp") {
            return bad_url(url, "the only query is transport=udp or transport=tcp");
        }
        // The query is one of the two accepted texts by now, so what follows '=' is "udp" or
        // "tcp".
        parsed.transport = std::string(query.substr(query.find('=') + 1));
    }

    std::string_view port_text;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        // The position of ']' counts the opening bracket, so 3 is the least that leaves two
        // characters inside, as in "[::]".
        if (close == std::string_view::npos || close < 3) {
            return bad_url(url, "unclosed IPv6 address");
        }
        for (const char c : rest.substr(1, close - 1)) {
            const bool hex =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') {
                return bad_url(url, "bad IPv6 address");
            }
        }
        parsed.host = std::string(rest.substr(0, close + 1));
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return bad_url(url, "text after the address");
            }
            port_text = rest.substr(1);
            if (port_text.empty()) {
                return bad_url(url, "empty port");
            }
        }
    } else {
        // The first colon ends the host. An IPv6 address without brackets fails for that reason:
        // "fe80::1" splits into host "fe80" and port ":1", which is not a number.
        const auto port_colon = rest.find(':');
        parsed.host = std::string(rest.substr(0, port_colon));
        if (port_colon != std::string_view::npos) {
            port_text = rest.substr(port_colon + 1);
            if (port_text.empty()) {
                return bad_url(url, "empty port");
            }
        }
        if (parsed.host.empty()) {
            return bad_url(url, "no host");
        }
        for (const char c : parsed.host) {
            if (!is_host_char(static_cast<unsigned char>(c))) {
                return bad_url(url, "bad host");
            }
        }
    }
    // A bare trailing colon was refused above, so an empty text means that no port was given. The
    // field then stays unset and the caller picks the default.
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The end check refuses a partly read number such as "3478x". The range is tested before
        // narrowing, since 70000 would turn into 4464 in 16 bits.
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 ||
            value > 65535) {
            return bad_url(url, "bad port");
        }
        parsed.port = static_cast<std::uint16_t>(value);
    }
    return parsed;
}

Result<StackIceServers> stack_ice_servers(const std::vector<protocol::IceServer>& servers) {
    // Every credential is known to the masking before any URL can reach a message.
    std::vector<std::string> secrets;
    secrets.reserve(servers.size() * 2);
    for (const auto& server : servers) {
        for (const auto& secret : {server.username, server.credential}) {
            if (secret && !secret->empty()) {
                secrets.push_back(*secret);
            }
        }
    }
    register_secrets(secrets);
    secrets.clear();

    StackIceServers out;
    std::size_t relays = 0;
    for (const auto& server : servers) {
        const std::string username = server.username.value_or("");
        const std::string credential = server.credential.value_or("");
        for (const auto& url : server.urls) {
            auto parsed = parse_ice_url(url);
            if (!parsed) {
                return fail(std::move(parsed.error()));
            }
            const bool tls = parsed->scheme.ends_with('s');
            if (parsed->scheme.starts_with("turn")) {
                if (username.empty() || credential.empty()) {
                    return fail(fmt::format("TURN server {} needs a user name and a credential",
                                            mask_secrets(url)));
                }
                std::string uri =
                    fmt::format("{}://{}:{}@{}:{}", parsed->scheme, percent_encode(username),
                                percent_encode(credential), parsed->host,
                                parsed->port.value_or(tls ? 5349 : 3478));
                if (parsed->transport) {
                    uri += "?transport=" + *parsed->transport;
                }
                const std::size_t needs = !tls && !parsed->transport ? 2 : 1;
                if (relays + needs <= MAX_TURN_RELAYS) {
                    relays += needs;
                    out.turn_servers.push_back(std::move(uri));
                } else {
                    out.skipped_turn.push_back(url);
                }
            } else if (tls || out.stun_server) {
                out.skipped.push_back(url);
            } else {
                out.stun_server =
                    fmt::format("stun://{}:{}", parsed->host, parsed->port.value_or(3478));
            }
        }
    }
    return out;
}

std::vector<std::string> skipped_notes(const StackIceServers& ice) {
    std::vector<std::string> notes;
    const auto note = [&](const std::vector<std::string>& urls, std::string_view why) {
        for (std::size_t i = 0; i < urls.size() && i < NAMED_SKIPPED; ++i) {
            notes.push_back(
                fmt::format("ICE server {} is not used ({})", mask_secrets(urls[i]), why));
        }
        if (urls.size() > NAMED_SKIPPED) {
            notes.push_back(fmt::format("{} more ICE servers are not used ({})",
                                        urls.size() - NAMED_SKIPPED, why));
        }
    };
    note(ice.skipped, "one STUN server over UDP only");
    note(ice.skipped_turn, fmt::format("room for {} TURN relays only", MAX_TURN_RELAYS));
    return notes;
}

}  // namespace helper::rtc
