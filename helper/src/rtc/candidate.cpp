#include "rtc/candidate.h"

#include <charconv>

#include <fmt/format.h>

#include "rtc/offer_sdp.h"

namespace helper::rtc {
namespace {

template <class T>
std::optional<T> to_number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

Result<IceCandidate> parse_candidate(std::string_view text) {
    if (text.starts_with("a=")) {
        text.remove_prefix(2);
    }
    if (text.starts_with("candidate:")) {
        text.remove_prefix(10);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    const auto words = split_words(text, ' ');
    const auto bad = [&](std::string_view why) {
        return fail(fmt::format("invalid ICE candidate ({}): {}", why, text));
    };
    if (words.size() < 8) {
        return bad("fewer than eight items");
    }
    IceCandidate c;
    c.foundation = std::string(words[0]);
    const auto component = to_number<std::uint16_t>(words[1]);
    const auto priority = to_number<std::uint32_t>(words[3]);
    const auto port = to_number<std::uint16_t>(words[5]);
    if (!component || *component == 0) {
        return bad("component");
    }
    if (!priority) {
        return bad("priority");
    }
    if (!port) {
        return bad("port");
    }
    c.component = *component;
    c.priority = *priority;
    c.port = *port;
    c.transport = lower(words[2]);
    if (c.transport != "udp" && c.transport != "tcp") {
        return bad("transport");
    }
    c.address = std::string(words[4]);
    if (words[6] != "typ") {
        return bad("no typ");
    }
    c.type = std::string(words[7]);
    if (c.type != "host" && c.type != "srflx" && c.type != "prflx" && c.type != "relay") {
        return bad("type");
    }
    for (std::size_t i = 8; i + 1 < words.size(); i += 2) {
        const auto key = words[i];
        const auto value = words[i + 1];
        if (key == "raddr") {
            c.related_address = std::string(value);
        } else if (key == "rport") {
            const auto rport = to_number<std::uint16_t>(value);
            if (!rport) {
                return bad("rport");
            }
            c.related_port = *rport;
        } else if (key == "tcptype") {
            c.tcp_type = std::string(value);
        }
    }
    if (c.related_address.has_value() != c.related_port.has_value()) {
        return bad("raddr without rport");
    }
    return c;
}

std::string candidate_text(const IceCandidate& c) {
    std::string out = fmt::format("candidate:{} {} {} {} {} {} typ {}", c.foundation, c.component,
                                  c.transport, c.priority, c.address, c.port, c.type);
    if (c.transport == "tcp" && c.tcp_type) {
        out += fmt::format(" tcptype {}", *c.tcp_type);
    }
    if (c.related_address && c.related_port) {
        out += fmt::format(" raddr {} rport {}", *c.related_address, *c.related_port);
    }
    return out;
}

}  // namespace helper::rtc
