/*
 * Chooses the server address: the environment's value if it is valid UTF-8, else the built-in
 * default. The validator decodes by hand and is shared with the POSIX reading of the variable.
 */
#include "net/server_url.h"

#include <cstdint>

namespace helper::net {

const std::string_view DEFAULT_SERVER_URL = "wss://" NORV_DEFAULT_SERVER_HOST "/ws";

// Decodes each sequence to its code point and checks that. EC 97 B0 gives 0xC, then 0x317, then
// 0xC5F0, which is at least the three-byte minimum 0x800 and passes. C0 AF gives 0x2F, below 0x80,
// and fails. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t min = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, which keeps the reads below in
        // range.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no Unicode text.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string server_url_from(const char* norv_server) {
    if (norv_server == nullptr || !is_valid_utf8(norv_server)) {
        return std::string(DEFAULT_SERVER_URL);
    }
    return norv_server;
}

std::string server_url() {
    // Through the platform's own reading: on Windows the variable is read as UTF-16, not
    // through the ANSI code page.
    return read_norv_server().value_or(std::string(DEFAULT_SERVER_URL));
}

}  // namespace helper::net
