#include "common/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace helper::text {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The UTF-8 sequence at the start of `text`: nothing when its first byte does not begin a
// well-formed sequence (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<Decoded> decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{cp, length};
}

bool is_control(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

constexpr std::array<char, 16> HEX = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

void append_hex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(HEX[(value >> shift) & 0xF]);
    }
}

bool plain_ascii(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    if (plain_ascii(text)) {
        return std::string(text);  // the common case: nothing to look at
    }
    std::string out;
    out.reserve(text.size() + 16);
    while (!text.empty()) {
        const auto decoded = decode(text);
        if (!decoded) {
            out += "\\x";
            append_hex(out, static_cast<unsigned char>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        const char32_t cp = decoded->code_point;
        if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (is_control(cp)) {
            out += "\\u";
            append_hex(out, cp, 4);
        } else {
            out.append(text.substr(0, decoded->length));
        }
        text.remove_prefix(decoded->length);
    }
    return out;
}

std::string clean_for_display(std::string_view text, std::size_t max_code_points) {
    std::string out;
    out.reserve(std::min(text.size(), max_code_points * 4));
    std::size_t kept = 0;
    while (!text.empty()) {
        if (kept == max_code_points) {
            out += "...";
            break;
        }
        const auto decoded = decode(text);
        const std::size_t length = decoded ? decoded->length : 1;
        if (!decoded) {
            out += "\uFFFD";
            ++kept;
        } else if (decoded->code_point == '\n' || decoded->code_point == '\r' ||
                   decoded->code_point == '\t') {
            out.push_back(' ');
            ++kept;
        } else if (!is_control(decoded->code_point)) {
            out.append(text.substr(0, length));
            ++kept;
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace helper::text
