/*
 * Rewrites the stack's SDP offer around a fixed codec table and reads from the answer which
 * payload type was accepted. complete_offer_sdp copies the session part, rebuilds the m-line, then
 * goes through the video attributes once, replacing codec, direction and track lines and appending
 * what the stack left out. answer_track_payload_type first collects the formats of the first video
 * section and then picks the earliest one in m-line order that fits the track. The parsing helpers
 * return views, so the SDP text must outlive them.
 */
#include "rtc/offer_sdp.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace helper::rtc {
namespace {

// Accepts both CRLF and bare LF endings. A final line break adds no empty last line, while blank
// lines in between are kept as empty views into the text.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_codec_line(std::string_view line) {
    return line.starts_with("a=rtpmap:") || line.starts_with("a=fmtp:") ||
           line.starts_with("a=rtcp-fb:");
}

bool is_direction(std::string_view line) {
    return line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" ||
           line == "a=inactive";
}

std::optional<int> to_int(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "96x" and an empty text both give nullopt.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "a=<name>:<pt> <rest>" -> pt and rest.
std::optional<std::pair<int, std::string_view>> pt_attribute(std::string_view line,
                                                             std::string_view name) {
    if (!line.starts_with(name)) {
        return std::nullopt;
    }
    line.remove_prefix(name.size());
    const auto blank = line.find(' ');
    // For "a=rtpmap:125 H264/90000" this reads 125 and leaves "H264/90000". Without a blank the
    // rest is empty, and the whole remainder must be the number.
    const auto pt = to_int(line.substr(0, blank));
    if (!pt) {
        return std::nullopt;
    }
    return std::pair{*pt,
                     blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1)};
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text, char sep) {
    std::vector<std::string_view> words;
    std::size_t from = 0;
    // The bound includes the size because a trailing separator leaves the start right at the end;
    // the search then fails and the loop stops without adding an empty word.
    while (from <= text.size()) {
        const auto end = text.find(sep, from);
        const auto word = text.substr(from, end == std::string_view::npos ? end : end - from);
        if (!word.empty()) {
            words.push_back(word);
        }
        if (end == std::string_view::npos) {
            break;
        }
        from = end + 1;
    }
    return words;
}

// The views point to string literals, so they stay valid independently of the codec passed in.
std::vector<std::string_view> offer_feedback(const OfferCodec& codec) {
    std::vector<std::string_view> out;
    if (codec.video_feedback) {
        out = {"goog-remb", "ccm fir", "nack", "nack pli"};
    }
    // What the NACK and congestion-control feedback add to every video codec.
    out.insert(out.end(), {"nack", "nack pli", "transport-cc"});
    return out;
}

Result<std::string> complete_offer_sdp(std::string_view stack_sdp) {
    const auto lines = split_lines(stack_sdp);
    std::vector<std::size_t> sections;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("m=")) {
            sections.push_back(i);
        }
    }
    // The count is tested first, so the index into sections is not reached when the list is empty.
    if (sections.size() != 1 || !lines[sections[0]].starts_with("m=video ")) {
        return fail(fmt::format("the stack's offer has {} media sections, not one video section",
                                sections.size()));
    }
    const auto m_words = split_words(lines[sections[0]], ' ');
    if (m_words.size() < 3) {
        return fail("the stack's offer has a malformed m-line");
    }

    // The block is built once, ahead of the copying, because it goes in either at the stack's
    // first codec line or at the end. Payload type 125 starts with "a=rtpmap:125 H264/90000".
    std::string codec_lines;
    for (const auto& codec : OFFER_CODECS) {
        codec_lines +=
            fmt::format("a=rtpmap:{} {}/{}\r\n", codec.payload_type, codec.name, CLOCK_RATE);
        if (!codec.fmtp.empty()) {
            codec_lines += fmt::format("a=fmtp:{} {}\r\n", codec.payload_type, codec.fmtp);
        }
        for (const auto fb : offer_feedback(codec)) {
            codec_lines += fmt::format("a=rtcp-fb:{} {}\r\n", codec.payload_type, fb);
        }
    }
    const std::string msid = fmt::format("{} {}", STREAM_ID, TRACK_ID);

    std::string out;
    for (std::size_t i = 0; i < sections[0]; ++i) {
        out += fmt::format("{}\r\n", lines[i]);
    }
    // The media kind, port and transport stay as the stack chose them; its own format list is
    // dropped for the table's numbers. "m=video 9 UDP/TLS/RTP/SAVPF 97" becomes "m=video 9
    // UDP/TLS/RTP/SAVPF 96 98 100" and so on through 116.
    out += fmt::format("{} {} {}", m_words[0], m_words[1], m_words[2]);
    for (const auto& codec : OFFER_CODECS) {
        out += fmt::format(" {}", codec.payload_type);
    }
    out += "\r\n";

    bool codecs_written = false;
    bool has_direction = false;
    bool has_twcc = false;
    bool has_msid = false;
    std::string tail;  // attributes that follow the codec block
    for (std::size_t i = sections[0] + 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (line.empty()) {
            continue;
        }
        // The first such line is replaced by the full codec block and the later ones vanish, so no
        // attribute for a payload type of the stack's own survives. SSRC groups go as well, since
        // the offer describes a single source.
        if (is_codec_line(line) || line.starts_with("a=ssrc-group:")) {
            if (!codecs_written) {
                out += codec_lines;
                codecs_written = true;
            }
            continue;
        }
        if (is_direction(line)) {
            out += "a=sendrecv\r\n";
            has_direction = true;
            continue;
        }
        // The line only sets the flag and is copied further down, so the extension keeps the id
        // that the stack gave it.
        if (line.starts_with("a=extmap:") && line.find(TWCC_URI) != std::string_view::npos) {
            has_twcc = true;
        }
        if (line.starts_with("a=msid:")) {
            out += fmt::format("a=msid:{}\r\n", msid);
            has_msid = true;
            continue;
        }
        if (line.starts_with("a=ssrc:")) {
            // One source, named after the track: "a=ssrc:<ssrc> <attribute>".
            const auto words = split_words(line, ' ');
            // "a=ssrc:1234 msid:x y" becomes "a=ssrc:1234 msid:screen video". Other source
            // attributes, such as cname, do not match and are copied unchanged below. If no
            // media-level msid has been written yet, one goes in first.
            if (words.size() >= 2 && words[1].starts_with("msid:")) {
                if (!has_msid) {
                    out += fmt::format("a=msid:{}\r\n", msid);
                    has_msid = true;
                }
                out += fmt::format("{} msid:{}\r\n", words[0], msid);
                continue;
            }
        }
        out += fmt::format("{}\r\n", line);
    }
    // What the stack did not write is added at the end of the text. That still belongs to the
    // video section, because it is the only one.
    if (!has_direction) {
        tail += "a=sendrecv\r\n";
    }
    if (!has_twcc) {
        tail += fmt::format("a=extmap:1 {}\r\n", TWCC_URI);
    }
    if (!has_msid) {
        tail += fmt::format("a=msid:{}\r\n", msid);
    }
    if (!codecs_written) {
        tail += codec_lines;
    }
    out += tail;
    return out;
}

Result<int> answer_track_payload_type(std::string_view answer_sdp) {
    const auto lines = split_lines(answer_sdp);
    std::vector<int> order;
    std::map<int, std::string> encodings;
    std::map<int, std::string> fmtps;
    bool in_video = false;
    bool seen_video = false;
    for (const auto line : lines) {
        if (line.starts_with("m=")) {
            // Only the first video section counts. Sections before it are skipped, and the next
            // m-line after it ends the scan.
            if (seen_video) {
                break;
            }
            in_video = line.starts_with("m=video ");
            if (in_video) {
                seen_video = true;
                const auto words = split_words(line, ' ');
                // Words 0 to 2 are the media kind, the port and the transport; the formats start
                // at 3. Their order is the answerer's preference, which the second loop follows.
                for (std::size_t w = 3; w < words.size(); ++w) {
                    if (const auto pt = to_int(words[w])) {
                        order.push_back(*pt);
                    }
                }
            }
            continue;
        }
        if (!in_video) {
            continue;
        }
        if (const auto rtpmap = pt_attribute(line, "a=rtpmap:")) {
            // The attributes are stored by number and judged later, so rtpmap and fmtp lines may
            // come in either order. Lower-casing lets "H264" and "42E01F" match the lower-case
            // texts below.
            encodings[rtpmap->first] = lower(rtpmap->second);
        } else if (const auto fmtp = pt_attribute(line, "a=fmtp:")) {
            fmtps[fmtp->first] = lower(fmtp->second);
        }
    }
    if (!seen_video) {
        return fail("the answer has no video section");
    }
    for (const int pt : order) {
        // Indexing creates an empty entry for a number without an rtpmap line, which fails this
        // comparison. A missing fmtp likewise yields no parameters, so neither flag gets set.
        if (encodings[pt] != "h264/90000") {
            continue;
        }
        bool mode1 = false;
        bool profile = false;
        for (const auto param : split_words(fmtps[pt], ';')) {
            if (param == "packetization-mode=1") {
                mode1 = true;
            } else if (param.starts_with("profile-level-id=") && param.size() >= 21 &&
                       param.substr(17, 4) == "42e0") {
                profile = true;
            }
        }
        if (mode1 && profile) {
            // This is the number used in the answer, which callers must not assume to equal
            // TRACK_PAYLOAD_TYPE.
            return pt;
        }
    }
    return fail("the answer accepts no H.264 with packetization-mode=1 and profile 42e0");
}

}  // namespace helper::rtc
