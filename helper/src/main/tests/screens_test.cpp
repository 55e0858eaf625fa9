/*
 * Tests the window's logic without drawing a frame, together with the logo and the fonts it uses.
 * The test plays the network side: it holds the other ends of the app's two channels, reads the
 * commands the app sends and sends states for it to take. The functions under test work directly
 * on the app's state and code, so each test sets those, makes one or two calls and looks at the
 * result. The picture tests decode bytes in memory, and the font tests read files or build a real
 * atlas.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "main/app.h"
#include "main/fonts.h"
#include "main/logo.h"
#include "main/screens.h"
#include "main/texts.h"

namespace helper {
namespace {

// An app together with the network side's ends of its channels. Resetting commands or status acts
// out a network side that has gone away.
struct Window {
    Window() {
        auto [commands_tx, commands_rx] = make_channel<UiCommand>();
        auto [status_tx, status_rx] = make_channel<UiState>();
        app = std::make_unique<HelperApp>(std::move(commands_tx), std::move(status_rx));
        commands = std::move(commands_rx);
        status = std::move(status_tx);
    }
    std::unique_ptr<HelperApp> app;
    CommandReceiver commands;
    StatusSender status;
};

// Gives an empty string for each state other than Failed, so a table can also expect that no
// failure is shown.
std::string failure_text(const UiState& state) {
    const auto* failed = std::get_if<ui::Failed>(&state);
    return failed ? failed->text : std::string();
}

TEST(CodeFilterTest, KeepsTheFirstSixAsciiDigits) {
    struct Case {
        std::string typed;
        std::string kept;
    };
    // Only the ASCII digits 0 to 9 count. The full-width digits in "０1２3" are several bytes each
    // in UTF-8 and are dropped whole, which leaves "13".
    const Case cases[] = {
        {"12-34 56", "123456"},
        {"12-34 56ab", "123456"},
        {"1234567", "123456"},
        {"", ""},
        {"abc", ""},
        {"12한34", "1234"},
        {"０1２3", "13"},
        {"9.8.7", "987"},
        {"000000", "000000"},
    };
    for (const auto& c : cases) {
        std::string code = c.typed;
        filter_code(code);
        EXPECT_EQ(code, c.kept) << c.typed;
    }
}

// The leading zero must survive, so the code has to travel as text. Read as a number, 012345 would
// lose a digit.
TEST(SubmitTest, SixDigitsSendConnectAndShowConnecting) {
    Window w;
    w.app->state = ui::Failed{"이전 오류"};
    w.app->code = "012345";
    submit_code(*w.app);
    EXPECT_TRUE(std::holds_alternative<ui::Connecting>(w.app->state));
    EXPECT_EQ(w.app->code, "012345");  // stays in the field
    const auto command = w.commands.try_recv();
    ASSERT_TRUE(command);
    ASSERT_TRUE(std::holds_alternative<ui::Connect>(*command));
    EXPECT_EQ(std::get<ui::Connect>(*command).code.text(), "012345");
    EXPECT_FALSE(w.commands.try_recv());  // exactly one
}

TEST(SubmitTest, ACodeThatDoesNotParseShowsTheRedTextAndSendsNothing) {
    // Seven digits are refused here and not cut to six: shortening is the work of filter_code, and
    // submit_code takes the code as it stands.
    for (const char* code : {"12345", "", "1234567"}) {
        Window w;
        w.app->code = code;
        submit_code(*w.app);
        EXPECT_EQ(failure_text(w.app->state), "여섯 자리 숫자를 정확히 입력해 주세요") << code;
        EXPECT_FALSE(w.commands.try_recv()) << code;
    }
}

TEST(SubmitTest, AGoneNetworkSideStillLeavesTheWindowConnectingOrEnded) {
    Window w;
    // With the receiver gone the commands cannot be delivered. The state must still change as
    // usual, so the window never hangs on a lost network side.
    w.commands.reset();
    w.app->code = "111111";
    submit_code(*w.app);
    EXPECT_TRUE(std::holds_alternative<ui::Connecting>(w.app->state));
    w.app->state = ui::Sharing{};
    stop_sharing(*w.app);
    EXPECT_TRUE(std::holds_alternative<ui::Ended>(w.app->state));
}

TEST(StopTest, SendsStopAndEndsAtOnce) {
    Window w;
    w.app->state = ui::Sharing{};
    // The state turns to Ended in this call, without waiting for the network side to confirm.
    stop_sharing(*w.app);
    EXPECT_TRUE(std::holds_alternative<ui::Ended>(w.app->state));
    const auto command = w.commands.try_recv();
    ASSERT_TRUE(command);
    EXPECT_TRUE(std::holds_alternative<ui::Stop>(*command));
}

TEST(StatusTest, OnlyTheNewestWaitingStateIsKept) {
    struct Case {
        std::vector<UiState> sent;
        std::size_t expected_index;  // of UiState's alternatives
        std::string failure;
    };
    // The numbers follow the order of UiState's alternatives and change with it. In the second
    // case the newer Connecting replaces the failure, so its text is gone too. With nothing sent,
    // the state stays at alternative 0, where the app starts.
    const Case cases[] = {
        {{ui::Connecting{}, ui::Sharing{}}, 2, ""},
        {{ui::Failed{"실패"}, ui::Connecting{}}, 1, ""},
        {{ui::Connecting{}, ui::Failed{"서버 오류"}}, 4, "서버 오류"},
        {{}, 0, ""},
    };
    for (const auto& c : cases) {
        Window w;
        for (const auto& state : c.sent) {
            w.status.send(state);
        }
        take_status(*w.app);
        EXPECT_EQ(w.app->state.index(), c.expected_index);
        EXPECT_EQ(failure_text(w.app->state), c.failure);
    }
}

TEST(StatusTest, AClosedChannelKeepsTheLastState) {
    Window w;
    w.status.send(ui::Sharing{});
    w.status.reset();
    // The first call takes the state that was sent before the channel closed. The second finds the
    // channel closed and empty and must leave that state alone.
    take_status(*w.app);
    take_status(*w.app);
    EXPECT_TRUE(std::holds_alternative<ui::Sharing>(w.app->state));
}

TEST(LogoTest, TheEmbeddedLogoDecodesOpaque) {
    const auto logo = decode_png(logo_png());
    ASSERT_TRUE(logo) << logo.error().full_text();
    EXPECT_EQ(logo->width, 256);
    EXPECT_EQ(logo->height, 256);
    ASSERT_EQ(logo->pixels.size(), 256u * 256u * 4u);
    // Four bytes per pixel with alpha last, so the alpha values sit at 3, 7, 11 and so on. ASSERT
    // stops at the first bad pixel instead of reporting up to 65536 of them.
    for (std::size_t i = 3; i < logo->pixels.size(); i += 4) {
        ASSERT_EQ(logo->pixels[i], 255) << i;
    }
    // A width of 256 shows that the icon is the decoded picture and not the one-pixel substitute.
    EXPECT_EQ(window_icon(logo_png()).width, 256);
}

TEST(LogoTest, ADamagedPictureGivesOneTransparentPixel) {
    std::vector<std::uint8_t> damaged(logo_png().begin(), logo_png().end());
    // The first half still begins like a valid picture, so the decoder has to notice that the rest
    // is missing. The other two inputs, no bytes and 64 equal bytes, fail from the start.
    damaged.resize(damaged.size() / 2);
    for (const auto& bytes :
         {damaged, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(64, 7)}) {
        EXPECT_FALSE(decode_png(bytes));
        const auto icon = window_icon(bytes);
        EXPECT_EQ(icon.width, 1);
        EXPECT_EQ(icon.height, 1);
        EXPECT_EQ(icon.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
}

TEST(FontTest, TheFirstReadableCandidateIsTaken) {
    const auto dir = std::filesystem::temp_directory_path() / "norv-font-test";
    // Creates the test directory and, inside it, a directory named like a font: a path that exists
    // but cannot be read as a file.
    std::filesystem::create_directories(dir / "a-directory.ttf");
    std::ofstream(dir / "empty.ttf");
    std::ofstream(dir / "second.ttf") << "font bytes";
    std::ofstream(dir / "third.ttf") << "other";
    // The first three fail in different ways: missing, a directory, and empty. The fourth has face
    // 2, so the check below shows that the face number is carried along with the bytes.
    const std::vector<FontFile> candidates = {
        {(dir / "missing.ttf").string(), 0}, {(dir / "a-directory.ttf").string(), 0},
        {(dir / "empty.ttf").string(), 0},   {(dir / "second.ttf").string(), 2},
        {(dir / "third.ttf").string(), 0},
    };
    const auto font = read_first_font(candidates);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->file.path, candidates[3].path);
    EXPECT_EQ(font->file.face, 2);
    EXPECT_EQ(std::string(font->bytes.begin(), font->bytes.end()), "font bytes");
    // When no candidate can be read, the result is empty.
    EXPECT_FALSE(read_first_font(std::span(candidates).first(3)));
    std::filesystem::remove_all(dir);
}

// The first readable candidate wins, so the order of this list is the order of preference.
TEST(FontTest, TheWindowsPathsComeFirst) {
    const auto candidates = hangul_font_candidates();
    ASSERT_GE(candidates.size(), 4u);
    EXPECT_EQ(candidates[0].path, "C:/Windows/Fonts/malgun.ttf");
    EXPECT_EQ(candidates[1].path, "C:/Windows/Fonts/malgunsl.ttf");
    EXPECT_EQ(candidates[2].path, "/System/Library/Fonts/AppleSDGothicNeo.ttc");
    EXPECT_EQ(candidates[3].path, "/Library/Fonts/AppleGothic.ttf");
}

TEST(FontTest, NewTextsAddTheirGlyphsToTheirSize) {
    ImFontAtlas atlas;
    FontBook book = FontBook::prepare(atlas, 1.0f);
    ASSERT_TRUE(book.has_hangul_font());  // the machine's Hangul font is installed
    // need() returns true only when a text brings glyphs that this size lacks. The text for a bad
    // code was covered by prepare(), so nothing is new.
    EXPECT_FALSE(book.need(texts::FAILURE, texts::BAD_CODE));
    const std::string text = "똠방각하 뷁 서버 오류";
    const auto glyph = ImWchar{0xB620};  // 똠
    EXPECT_EQ(book.font(texts::FAILURE)->FindGlyphNoFallback(glyph), nullptr);
    // Only notes the missing glyphs. They can be found in the font after build().
    EXPECT_TRUE(book.need(texts::FAILURE, text));
    book.build();
    // The font is asked for again, because a pointer from before build() may no longer be valid.
    EXPECT_NE(book.font(texts::FAILURE)->FindGlyphNoFallback(glyph), nullptr);
    // Glyphs are kept per size, so a text needed for failures adds nothing to the heading font.
    EXPECT_EQ(book.font(texts::HEADING)->FindGlyphNoFallback(glyph), nullptr);
    EXPECT_FALSE(book.need(texts::FAILURE, text));
    for (const auto& [size, t] : texts::ALL) {
        for (const char32_t cp : code_points(t)) {
            // Control characters such as a line end have no glyph, and code points above 0xFFFF do
            // not fit in ImGui's default 16-bit ImWchar.
            if (cp <= 0xFFFF && cp >= 0x20) {
                EXPECT_NE(book.font(size)->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
                    << size << " " << static_cast<unsigned>(cp);
            }
        }
    }
}

TEST(FontTest, WithoutAHangulFontEverySizeHasImGuisOwnFont) {
    ImFontAtlas atlas;
    FontBook book(std::nullopt, atlas, 1.0f);
    for (const auto& [size, text] : texts::ALL) {
        // The result is ignored, since build() runs in any case and each size must end up with a
        // font.
        book.need(size, text);
    }
    book.build();
    EXPECT_FALSE(book.has_hangul_font());
    for (const auto& [size, text] : texts::ALL) {
        ImFont* font = book.font(size);
        ASSERT_NE(font, nullptr) << size;
        EXPECT_EQ(font->FontSize, size);
        EXPECT_NE(font->FindGlyphNoFallback(ImWchar{'0'}), nullptr);
        // ImGui's own font has the digits but no Hangul. The lookup without fallback shows this as
        // null, while the normal one would return a replacement glyph.
        EXPECT_EQ(font->FindGlyphNoFallback(ImWchar{0xC5F0}), nullptr);  // 연
    }
}

}  // namespace
}  // namespace helper
