#include "common/text.h"

#include <string>

#include <gtest/gtest.h>

namespace helper::text {
namespace {

using namespace std::string_literals;

TEST(EscapeControls, KeepsEveryEventOnOneLine) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text stays", "plain text stays"},
        {"연결하지 못했습니다 🟢 C:\\temp",
         "연결하지 못했습니다 🟢 C:\\temp"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
        {"bell\x07 nul"s + '\0' + " del\x7f", "bell\\u0007 nul\\u0000 del\\u007f"},
        {"\x01\x1f", "\\u0001\\u001f"},
        // C1 as code points, and the Unicode line separators.
        {"\xc2\x80 \xc2\x9b \xc2\x9f \xc2\xa0", "\\u0080 \\u009b \\u009f \xc2\xa0"},
        {"\xe2\x80\xa8 \xe2\x80\xa9", "\\u2028 \\u2029"},
        // Bytes that are not UTF-8: a lone C1 byte, a cut sequence, an overlong form, a
        // surrogate.
        {"\x9b"
         "31m",
         "\\x9b31m"},
        {"\xed\x95", "\\xed\\x95"},
        {"\xc0\x8a", "\\xc0\\x8a"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
    }
}

TEST(EscapeControls, AForgedLineStaysInsideTheMessage) {
    const std::string url = "stun:host\r\n2026-01-01T00:00:00.000000Z  INFO helper: FORGED LINE"s +
                            "\x1b[2K\x07" + '\0';
    const std::string escaped = escape_controls(url);
    EXPECT_EQ(escaped,
              "stun:host\\r\\n2026-01-01T00:00:00.000000Z  INFO helper: FORGED "
              "LINE\\u001b[2K\\u0007\\u0000");
    for (const char c : escaped) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        EXPECT_NE(c, 0x7f);
    }
}

TEST(CleanForDisplay, DropsControlsAndCutsLongTexts) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const Case cases[] = {
        {"서버 오류\r\n다시\t시도", 100, "서버 오류  다시 시도"},
        {"a\x1b[31mb\x07"s + '\0' + "c\x7f\xc2\x9b", 100, "a[31mbc"},
        {"\xff ok", 100, "\xef\xbf\xbd ok"},
        {"가나다라마", 5, "가나다라마"},
        {"가나다라마바", 5, "가나다라마..."},
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_for_display(c.in, c.max), c.out) << c.in;
    }
}

}  // namespace
}  // namespace helper::text
