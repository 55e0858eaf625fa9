/*
 * Checks the platform-independent half of the injector: key-name lookup, number conversion, text
 * splitting and the wording of the open error. Most tests walk a table of inputs and expected
 * results and attach the input to each failure message. No input facility or clipboard is created,
 * so nothing reaches the desktop and the tests depend on neither a screen nor a keyboard layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "injector/injector.h"
#include "injector/key_map.h"

namespace helper::injector {
namespace {

using enum NamedKey;

// The virtual key is written out separately from the key, so a misplaced row in the code table
// shows up even when the name lookup is right.
struct NamedCase {
    std::string_view code;
    NamedKey key;
    std::uint16_t virtual_key;
};

TEST(KeyFromCode, TableNamesGiveTheirKeys) {
    const NamedCase cases[] = {
        {"F1", F1, 0x70},
        {"F9", F9, 0x78},
        {"F10", F10, 0x79},
        {"F12", F12, 0x7B},
        {"Enter", Return, 0x0D},
        {"NumpadEnter", Return, 0x0D},
        {"Tab", Tab, 0x09},
        {"Space", Space, 0x20},
        {"Backspace", Backspace, 0x08},
        {"Delete", Delete, 0x2E},
        {"Escape", Escape, 0x1B},
        {"Home", Home, 0x24},
        {"End", End, 0x23},
        {"PageUp", PageUp, 0x21},
        {"PageDown", PageDown, 0x22},
        {"ArrowUp", UpArrow, 0x26},
        {"ArrowDown", DownArrow, 0x28},
        {"ArrowLeft", LeftArrow, 0x25},
        {"ArrowRight", RightArrow, 0x27},
        {"ShiftLeft", Shift, 0x10},
        {"ShiftRight", Shift, 0x10},
        {"ControlLeft", Control, 0x11},
        {"ControlRight", Control, 0x11},
        {"AltLeft", Alt, 0x12},
        {"AltRight", Alt, 0x12},
        {"MetaLeft", Meta, 0x5B},
        {"MetaRight", Meta, 0x5B},
        {"CapsLock", CapsLock, 0x14},
    };
    for (const NamedCase& c : cases) {
        const auto key = key_from_code(c.code);
        // ASSERT leaves the test here, because the lines below dereference the optional.
        ASSERT_TRUE(key.has_value()) << c.code;
        EXPECT_EQ(*key, InjectorKey::of(c.key)) << c.code;
        EXPECT_EQ(key->virtual_key(), c.virtual_key) << c.code;
    }
}

// Letter case in the name is ignored: "KeyA" and "Keya" both give a lower-case 'a'.
TEST(KeyFromCode, LettersAndDigitsGiveCharacterKeys) {
    const std::pair<std::string_view, char32_t> cases[] = {
        {"KeyA", U'a'},   {"Keya", U'a'},   {"KeyZ", U'z'},   {"Keyq", U'q'},
        {"Digit0", U'0'}, {"Digit7", U'7'}, {"Digit9", U'9'},
    };
    for (const auto& [code, character] : cases) {
        const auto key = key_from_code(code);
        ASSERT_TRUE(key.has_value()) << code;
        EXPECT_EQ(key->kind, InjectorKey::Kind::Character) << code;
        EXPECT_EQ(key->character, character) << code;
        // For ASCII characters the keysym is the code point itself, so 'a' gives 0x61.
        EXPECT_EQ(key->keysym(), static_cast<std::uint32_t>(character)) << code;
    }
    // Each of the 52 letter names and 10 digit names has a key.
    int mapped = 0;
    // Each pass tries both cases of one letter, and has_value() adds 1 when a key is found: 26 x 2
    // letters plus 10 digits make 62.
    for (char c = 'A'; c <= 'Z'; ++c) {
        mapped += key_from_code(std::string("Key") + c).has_value();
        mapped += key_from_code(std::string("Key") + static_cast<char>(c - 'A' + 'a')).has_value();
    }
    for (char c = '0'; c <= '9'; ++c) {
        mapped += key_from_code(std::string("Digit") + c).has_value();
    }
    EXPECT_EQ(mapped, 62);
}

// The names cover distinct ways to miss: a bare prefix, one character too many, a letter where a
// digit belongs, wrong case, surrounding spaces, and real web names that have no key here.
// "Key\xC3\xA9" has a two-byte character after the prefix, so its length is 5 and not 4.
TEST(KeyFromCode, OtherNamesGiveNothing) {
    const std::string_view cases[] = {
        "",          "Key",         "KeyAB",         "Key1",    "keyA",       "Key\xC3\xA9",
        "Digit",     "Digit12",     "DigitA",        "digit1",  "enter",      "ENTER",
        "Enter ",    " Enter",      "F13",           "F24",     "F0",         "Insert",
        "Numpad0",   "Numpad9",     "NumpadAdd",     "Minus",   "Equal",      "BracketLeft",
        "Semicolon", "Backquote",   "IntlBackslash", "NumLock", "ScrollLock", "PrintScreen",
        "Pause",     "ContextMenu", "Lang1",         "Lang2",   "Shift",      "OSLeft",
    };
    for (std::string_view code : cases) {
        EXPECT_FALSE(key_from_code(code).has_value()) << '"' << code << '"';
    }
}

// Sides are dropped at lookup, so a press of ShiftLeft can be matched by a release of ShiftRight.
TEST(KeyFromCode, BothSidesOfAModifierAreTheSameKey) {
    EXPECT_EQ(key_from_code("ShiftLeft"), key_from_code("ShiftRight"));
    EXPECT_EQ(key_from_code("Enter"), key_from_code("NumpadEnter"));
    EXPECT_NE(key_from_code("KeyA"), key_from_code("KeyB"));
    // One is a character key and the other a named key; the kinds differ, so equality fails before
    // either value is compared.
    EXPECT_NE(key_from_code("Digit1"), key_from_code("F1"));
}

TEST(RoundSaturating, RoundsHalvesAwayFromZeroAndSaturates) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The products mimic a fraction of a screen side, such as 0.5 of 1920. 0.25 * 10 is exactly
    // 2.5 and tests the half; 0.00026 * 1920 is 0.4992 and falls to 0. 2147483647.4 rounds to the
    // maximum itself, whereas -2147483648.6 rounds past the minimum and has to be clamped.
    const std::pair<double, std::int32_t> cases[] = {
        {0.5 * 1920, 960},
        {1.0 * 1920, 1920},
        {-0.1 * 1920, -192},
        {0.00026 * 1920, 0},
        {1e300 * 1920, kMax},
        {0.25 * 10, 3},
        {-2.5, -3},
        {2.4999, 2},
        {-0.4, 0},
        {-1e300, kMin},
        {2147483647.4, kMax},
        {-2147483648.6, kMin},
        {2147483646.0, 2147483646},
        {kNaN, 0},
        {kInf, kMax},
        {-kInf, kMin},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(round_saturating(value), expected) << value;
    }
}

TEST(WheelDelta, Saturates) {
    EXPECT_EQ(wheel_delta(2), 240);
    EXPECT_EQ(wheel_delta(-1), -120);
    // 2147483647 x 120 needs more than 32 bits, so the result must stop at the limit instead of
    // wrapping to some other amount or direction.
    EXPECT_EQ(wheel_delta(std::numeric_limits<std::int32_t>::max()),
              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(wheel_delta(std::numeric_limits<std::int32_t>::min()),
              std::numeric_limits<std::int32_t>::min());
}

TEST(TextItems, SplitsTabAndLineFeedAndRejectsNul) {
    using Items = std::vector<TextItem>;
    // An absent items value means the text must be refused, which differs from an empty list: ""
    // succeeds with nothing to type.
    struct Case {
        std::string_view text;
        std::optional<Items> items;
    };
    // A carriage return stays a character while the line feed after it becomes a Return click, so
    // "\r\n" yields two items. Texts with a NUL carry an explicit length, as a plain literal would
    // end at the NUL.
    const Case cases[] = {
        {"", Items{}},
        {"a\tb", Items{U'a', Tab, U'b'}},
        {"x\r\ny", Items{U'x', U'\r', Return, U'y'}},
        {"\xEA\xB0\x80", Items{U'\uAC00'}},           // 가
        {"\xF0\x9F\x98\x80", Items{U'\U0001F600'}},   // above U+FFFF: one character
        {std::string_view("a\0b", 3), std::nullopt},  // NUL fails the whole text
        {std::string_view("\0", 1), std::nullopt},
        {"\xC0\xAF", std::nullopt},      // overlong
        {"\xED\xA0\x80", std::nullopt},  // surrogate
        {"\xE2\x82", std::nullopt},      // cut short
    };
    for (const Case& c : cases) {
        const auto items = text_items(c.text);
        // Success must match before the lists are compared, since only then do both optionals hold
        // one. PrintToString keeps control and invalid bytes readable in the message.
        ASSERT_EQ(items.has_value(), c.items.has_value()) << testing::PrintToString(c.text);
        if (c.items) {
            EXPECT_EQ(*items, *c.items) << testing::PrintToString(c.text);
        }
    }
}

// The added context comes first and the original error follows after a colon, so the cause stays
// visible behind the hint.
TEST(InputOpenError, PutsThePermissionHintInFront) {
    const Error error = input_open_error(Error("no display"));
    EXPECT_EQ(error.full_text(), "입력 장치를 열지 못했습니다. 권한을 확인하세요: no display");
}

}  // namespace
}  // namespace helper::injector
