#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace protocol {

inline constexpr std::size_t SUPPORT_CODE_LEN = 6;

// The six digits that join a customer to an agent's session, held as digit values 0-9.
struct SupportCode {
    std::array<std::uint8_t, SUPPORT_CODE_LEN> digits{};

    // Six ASCII digits, no separators: how the join message carries the code.
    std::string text() const;

    friend bool operator==(const SupportCode&, const SupportCode&) = default;
};

enum class SupportCodeError : std::uint8_t {
    WrongLength,  // tested first
    NonDigit,
};

// "지원 코드는 6자리여야 합니다" / "지원 코드는 숫자만 쓸 수 있습니다"
std::string display(SupportCodeError error);

// Drops spaces, hyphens and full stops, then requires exactly six ASCII digits (bytes).
std::expected<SupportCode, SupportCodeError> parse_support_code(std::string_view text);
std::expected<SupportCode, SupportCodeError> support_code_from_string(std::string text);

}  // namespace protocol
