/*
 * Holds the window's Korean wording and its text sizes as compile-time constants, then pairs the
 * two in one table. A text added for the window also needs an entry in ALL, made with the size
 * constant it is drawn at. START_LINE and NO_HANGUL_FONT have no entry there. The array length is
 * written out, so one more entry means raising the 14 as well, or the header no longer compiles.
 */
#pragma once

// The window's texts and measures (points).

#include <array>
#include <string_view>

namespace helper::texts {

inline constexpr std::string_view APP_TITLE = "Tavik 원격프로그램";
inline constexpr std::string_view START_LINE = "=== Tavik 원격프로그램 시작 ===";
inline constexpr std::string_view NO_HANGUL_FONT =
    "한글 폰트를 찾지 못했습니다. 글자가 깨질 수 있습니다";

inline constexpr std::string_view ENTER_CODE = "상담원에게 받은 6자리 번호를 입력하세요";
inline constexpr std::string_view CONSENT_NOTICE = "연결하면 상담원이 이 컴퓨터 화면을 보게 됩니다";
// The table lists the ten digits at the same size as this hint, so a typed number has its glyphs
// too.
inline constexpr std::string_view CODE_HINT = "000000";
inline constexpr std::string_view CONNECT = "연결하기";
inline constexpr std::string_view CONNECTING = "연결하는 중입니다...";
inline constexpr std::string_view BAD_CODE = "여섯 자리 숫자를 정확히 입력해 주세요";
inline constexpr std::string_view SHARING = "🟢 상담원이 화면을 보고 있습니다";
inline constexpr std::string_view SHARING_NOTE =
    "문제 확인을 위한 것이며\n원하시면 언제든 중단할 수 있어요";
inline constexpr std::string_view STOP = "공유 중단하기";
inline constexpr std::string_view ENDED = "연결이 종료되었습니다";
inline constexpr std::string_view ENDED_NOTE = "이 창을 닫으셔도 됩니다.";

// Text sizes.
inline constexpr float BODY = 14.0f;  // the default text style
inline constexpr float HEADING = 18.0f;
// Equal to BODY today but a constant of its own, so that either can change without the other.
inline constexpr float PROMPT = 14.0f;
inline constexpr float NOTICE = 12.0f;
inline constexpr float CODE = 26.0f;
inline constexpr float CONNECT_BUTTON = 15.0f;
inline constexpr float FAILURE = 13.0f;
inline constexpr float SHARING_TITLE = 16.0f;
inline constexpr float SHARING_BODY = 13.0f;
inline constexpr float STOP_BUTTON = 14.0f;
inline constexpr float ENDED_TITLE = 16.0f;
inline constexpr float ENDED_BODY = 13.0f;

// The text is a view of a string literal, so an entry owns no memory.
struct SizedText {
    float size;
    std::string_view text;
};

// Every text with the size it is drawn at: the glyphs the font atlas starts with.
inline constexpr std::array<SizedText, 14> ALL = {{
    {HEADING, APP_TITLE},
    {PROMPT, ENTER_CODE},
    {NOTICE, CONSENT_NOTICE},
    {CODE, CODE_HINT},
    {CODE, "0123456789"},
    {CONNECT_BUTTON, CONNECT},
    {BODY, CONNECTING},
    {FAILURE, BAD_CODE},
    {SHARING_TITLE, SHARING},
    {SHARING_BODY, SHARING_NOTE},
    {STOP_BUTTON, STOP},
    {ENDED_TITLE, ENDED},
    {ENDED_BODY, ENDED_NOTE},
    {BODY, ""},
}};

}  // namespace helper::texts
