/*
 * Converts support codes between typed text and digit values and words the parse errors in Korean.
 * Parsing drops separators, then checks the length, then the digits, so text() of a parsed code
 * gives the bare digits.
 */
#include "protocol/support_code.h"

#include <fmt/format.h>

namespace protocol {

// Digits are stored as values, not characters, so 7 becomes '7'. Leading zeros are kept.
std::string SupportCode::text() const {
    std::string out(SUPPORT_CODE_LEN, '0');
    for (std::size_t i = 0; i < SUPPORT_CODE_LEN; ++i) {
        out[i] = static_cast<char>('0' + digits[i]);
    }
    return out;
}

std::string display(SupportCodeError error) {
    switch (error) {
        case SupportCodeError::WrongLength:
            return fmt::format("지원 코드는 {}자리여야 합니다", SUPPORT_CODE_LEN);
        case SupportCodeError::NonDigit:
            return "지원 코드는 숫자만 쓸 수 있습니다";
    }
    return {};
}

std::expected<SupportCode, SupportCodeError> parse_support_code(std::string_view text) {
    // Work on bytes: a multi-byte character counts with each of its bytes, none a digit.
    std::array<char, SUPPORT_CODE_LEN> kept{};
    std::size_t count = 0;
    for (char byte : text) {
        if (byte == ' ' || byte == '-' || byte == '.') {
            continue;
        }
        // Extra bytes are counted but not stored, which keeps the write inside the array.
        if (count < SUPPORT_CODE_LEN) {
            kept[count] = byte;
        }
        ++count;  // keep walking: a seventh byte anywhere makes the length wrong
    }
    // Length is judged before digits: "12a" gives WrongLength, "12345a" NonDigit. Past this point
    // kept is completely filled.
    if (count != SUPPORT_CODE_LEN) {
        return std::unexpected(SupportCodeError::WrongLength);
    }
    SupportCode code;
    for (std::size_t i = 0; i < SUPPORT_CODE_LEN; ++i) {
        if (kept[i] < '0' || kept[i] > '9') {
            return std::unexpected(SupportCodeError::NonDigit);
        }
        code.digits[i] = static_cast<std::uint8_t>(kept[i] - '0');
    }
    return code;
}

std::expected<SupportCode, SupportCodeError> support_code_from_string(std::string text) {
    return parse_support_code(text);
}

}  // namespace protocol
