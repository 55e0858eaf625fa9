/*
 * Pins the exact text an HRESULT becomes in error messages: a system message and the code, a
 * symbolic name and the code, or the code alone. A change in wording, spacing or hex padding
 * therefore fails here. The later tests cover the steps around that text: a Win32 code is turned
 * into an HRESULT, the thread's last error becomes an error object with the text as its cause, and
 * UTF-8 survives a trip through UTF-16.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/win/hresult_text.h"

namespace {

using helper::win::hresult_text;

struct TextCase {
    HRESULT hr;
    const char* expected;
};

TEST(HresultText, SystemMessageThenCodeWithoutTrailingSpace) {
    // Wine's English system message table; a Windows in another language words these
    // differently, which is why only these few are pinned.
    const TextCase cases[] = {
        {E_OUTOFMEMORY, "Out of memory. (0x8007000E)"},
        {static_cast<HRESULT>(0x80070005), "Access denied. (0x80070005)"},
        {E_INVALIDARG, "Invalid parameter. (0x80070057)"},
        {static_cast<HRESULT>(0x80070002), "File not found. (0x80070002)"},
    };
    for (const auto& c : cases) {
        // HRESULT is a signed long; std::hex makes a failed case print as 8007000e instead of a
        // negative decimal number.
        EXPECT_EQ(hresult_text(c.hr), c.expected) << std::hex << c.hr;
    }
}

TEST(HresultText, NoTrailingWhiteSpaceBeforeCode) {
    for (HRESULT hr : {E_FAIL, E_NOTIMPL, E_ACCESSDENIED, E_HANDLE}) {
        const std::string text = hresult_text(hr);
        // Searching from the end finds the code even if the message itself contains a similar
        // bracket.
        const auto open = text.rfind(" (0x");
        ASSERT_NE(open, std::string::npos) << text;
        // Guards the text[open - 1] reads below: with an empty message open would be 0 and the
        // index would wrap around.
        ASSERT_GT(open, 0u) << text;
        EXPECT_NE(text[open - 1], ' ') << text;
        EXPECT_NE(text[open - 1], '\n') << text;
        EXPECT_EQ(text.substr(open), " (" + helper::win::hresult_hex(hr) + ")");
    }
}

TEST(HresultText, MediaFoundationAndDxgiCodesFallBackToTheirNames) {
    const TextCase cases[] = {
        {static_cast<HRESULT>(0xC00D6D72), "MF_E_TRANSFORM_NEED_MORE_INPUT (0xC00D6D72)"},
        {static_cast<HRESULT>(0xC00D36B4), "MF_E_INVALIDMEDIATYPE (0xC00D36B4)"},
        {static_cast<HRESULT>(0x887A0004), "DXGI_ERROR_UNSUPPORTED (0x887A0004)"},
        {static_cast<HRESULT>(0xC00D36BB), "MF_E_UNEXPECTED (0xC00D36BB)"},
        {static_cast<HRESULT>(0xC00D36BD), "MF_E_INVALIDTYPE (0xC00D36BD)"},
        {static_cast<HRESULT>(0xC00D36B9), "MF_E_NO_MORE_TYPES (0xC00D36B9)"},
        {static_cast<HRESULT>(0xC00D36D6), "MF_E_NOT_AVAILABLE (0xC00D36D6)"},
        {static_cast<HRESULT>(0xC00D6D77), "MF_E_TRANSFORM_ASYNC_LOCKED (0xC00D6D77)"},
        {static_cast<HRESULT>(0xC00D6D7A), "MF_E_TRANSFORM_ASYNC_MFT_NOT_SUPPORTED (0xC00D6D7A)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hresult_text(c.hr), c.expected);
    }
}

TEST(HresultText, UnknownCodeIsTheCodeAlone) {
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA0BC1234)), "0xA0BC1234");
    EXPECT_EQ(hresult_text(E_POINTER), "0x80004003");  // Wine has no text for it
    EXPECT_EQ(helper::win::hresult_hex(0x0000002A), "0x0000002A");
}

TEST(HresultText, Win32CodesBecomeFacilitySeven) {
    struct Case {
        DWORD code;
        HRESULT hr;
    };
    // The low 16 bits go under 0x80070000, so 0x12345678 keeps only 0x5678 and gives 0x80075678.
    // Zero must stay S_OK rather than become 0x80070000, and a value that already is a failing
    // HRESULT passes unchanged.
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, static_cast<HRESULT>(0x80070002)},
        {ERROR_INVALID_PARAMETER, static_cast<HRESULT>(0x80070057)},
        {0x12345678, static_cast<HRESULT>(0x80075678)},
        {0, S_OK},
        {0x8007000E, static_cast<HRESULT>(0x8007000E)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helper::win::hresult_from_win32(c.code), c.hr) << c.code;
    }
}

TEST(HresultText, LastErrorReadsGetLastError) {
    // No other Windows call may come between this and last_error, since it could overwrite the
    // thread's error value.
    SetLastError(ERROR_FILE_NOT_FOUND);
    const helper::Error error = helper::win::last_error();
    EXPECT_EQ(error.chain().size(), 1u);
    EXPECT_EQ(error.cause(), hresult_text(static_cast<HRESULT>(0x80070002)));
    EXPECT_TRUE(error.cause().ends_with(" (0x80070002)")) << error.cause();
}

TEST(HresultText, Utf16RoundTrip) {
    const std::string korean = "화면을 찍지 못했습니다 \xF0\x9F\x98\x80";
    const std::wstring wide = helper::win::to_utf16(korean);
    EXPECT_EQ(wide.size(), 15u);  // 13 units of text and blanks, a surrogate pair
    EXPECT_EQ(helper::win::to_utf8(wide), korean);
}

}  // namespace
