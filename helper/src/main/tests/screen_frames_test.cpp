// The screens drawn frame by frame in an ImGui context without a window: what each frame draws
// is read back from its draw lists.
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "main/app.h"
#include "main/fonts.h"
#include "main/screens.h"
#include "main/texts.h"

namespace helper {
namespace {

constexpr int ENTER = 257;  // any free key index
// Compared exactly with the vertex colours, so it has to match the fill that the screen gives the
// enabled connect button.
constexpr ImU32 CONNECT_FILL = IM_COL32(10, 10, 10, 255);

// Holds an ImGui context, the app and the receiving end of its commands. The atlas belongs to the
// fixture and is only lent to the context, so it outlives both the context and the app.
class ScreenFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext(&atlas_);
        auto& io = ImGui::GetIO();
        // Keeps ImGui from reading or writing its settings file, so no layout carries over between
        // runs.
        io.IniFilename = nullptr;
        // Without a window backend nobody else sets the size and the time step, and ImGui needs
        // both before a frame can begin.
        io.DisplaySize = ImVec2(420, 340);
        io.DeltaTime = 1.0f / 60.0f;
        // Maps ImGui's Enter to the index in KeysDown that frame() sets.
        io.KeyMap[ImGuiKey_Enter] = ENTER;
        io.KeyMap[ImGuiKey_KeyPadEnter] = ENTER + 1;
        auto [commands_tx, commands_rx] = make_channel<UiCommand>();
        // The sender is dropped when SetUp returns, so the app starts with a closed status
        // channel. A test that wants to send states puts in a channel of its own.
        auto [status_tx, status_rx] = make_channel<UiState>();
        app_ = std::make_unique<HelperApp>(std::move(commands_tx), std::move(status_rx));
        commands_ = std::move(commands_rx);
        app_->fonts.emplace(FontBook::prepare(atlas_, 1.0f));
        io.FontDefault = app_->fonts->font(texts::BODY);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // The pixels are not used. Asking for them builds the atlas, which must be done before the
        // first NewFrame.
        atlas_.GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override {
        app_.reset();
        ImGui::DestroyContext();
    }

    // One frame; true when something was drawn in this colour.
    bool frame(bool enter_down = false, ImU32 colour = IM_COL32(179, 38, 30, 255)) {
        auto& io = ImGui::GetIO();
        // ImGui reports a press when a key goes from up to down, so a frame with the key up has to
        // come before the one that presses it.
        io.KeysDown[ENTER] = enter_down;
        gui::Frame f;
        // Runs before NewFrame because ImGui locks the atlas during a frame, and new glyphs can
        // only be added outside of it.
        app_->before_frame(f);
        ImGui::NewFrame();
        app_->update(f);
        ImGui::Render();
        const ImDrawData* data = ImGui::GetDrawData();
        // Text and filled shapes carry their colour in each vertex, so one vertex of the exact
        // colour proves that something was drawn in it. The default argument is the red of the
        // failure text.
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const auto& vertex : data->CmdLists[l]->VtxBuffer) {
                if (vertex.col == colour) {
                    return true;
                }
            }
        }
        return false;
    }

    ImFontAtlas atlas_;
    std::unique_ptr<HelperApp> app_;
    CommandReceiver commands_;
};

TEST_F(ScreenFrames, EnterWithSixDigitsSubmitsAndTheRedTextGoesInThatFrame) {
    app_->state = ui::Failed{"이전 오류"};
    app_->code = "123456";
    EXPECT_TRUE(frame());                     // the field takes the focus
    EXPECT_TRUE(frame(false, CONNECT_FILL));  // the connect button, enabled
    EXPECT_FALSE(frame(true));                // Enter: submitted, no red text in this very frame
    EXPECT_TRUE(std::holds_alternative<ui::Connecting>(app_->state));
    const auto command = commands_.try_recv();
    ASSERT_TRUE(command);
    EXPECT_EQ(std::get<ui::Connect>(*command).code.text(), "123456");
    EXPECT_FALSE(commands_.try_recv());
    // From the next frame on, the connecting screen: the code stays, the button is gone.
    EXPECT_FALSE(frame(false, CONNECT_FILL));
    EXPECT_EQ(app_->code, "123456");
}

// The first two frames give the field its focus, so the Enter that follows really reaches it. Five
// digits are not submitted at all: the state stays Idle and does not turn into a failure.
TEST_F(ScreenFrames, EnterWithFiveDigitsDoesNothing) {
    app_->code = "12345";
    frame();
    frame();
    frame(true);
    frame();
    EXPECT_TRUE(std::holds_alternative<ui::Idle>(app_->state));
    EXPECT_FALSE(commands_.try_recv());
}

TEST_F(ScreenFrames, TheFilterRunsEveryFrameAlsoWhileConnecting) {
    app_->state = ui::Connecting{};
    // Dropping the letter and the dash leaves 1234567, and the seventh digit is cut.
    app_->code = "12a3-4567";
    frame();
    EXPECT_EQ(app_->code, "123456");
}

TEST_F(ScreenFrames, ANewFailureTextGetsItsGlyphsBeforeItIsDrawn) {
    const std::string text = "뷁 똠 햏";
    auto [status_tx, status_rx] = make_channel<UiState>();
    // Both states wait before the first frame, and only the newer one is taken. The failure text
    // is therefore drawn in the same frame in which it arrives.
    app_->status = std::move(status_rx);
    status_tx.send(ui::Connecting{});
    status_tx.send(ui::Failed{text});
    EXPECT_TRUE(frame());
    // Fetched after the frame, because adding glyphs rebuilds the fonts. The lookup without
    // fallback gives null for a missing glyph instead of a replacement character.
    ImFont* font = app_->fonts->font(texts::FAILURE);
    for (const char32_t cp : code_points(text)) {
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr);
    }
}

// A server's failure text: a forged log line with terminal codes, and 10,000 characters more
// (with and without blanks to wrap at). The window shows it cleaned and inside its edges.
TEST_F(ScreenFrames, AServersLongFailureTextStaysInsideTheWindow) {
    const std::string forged = std::string(
                                   "서버 오류\r\n2026-01-01T00:00:00.000000Z  INFO helper: "
                                   "FORGED LINE\x1b[2J\x07") +
                               '\0' + "\xc2\x9b ";
    std::string words;
    while (words.size() < 10000) {
        words += "연결 실패 ";
    }
    for (const std::string& tail : {words, std::string(10000, 'W')}) {
        auto [status_tx, status_rx] = make_channel<UiState>();
        app_->status = std::move(status_rx);
        status_tx.send(ui::Failed{forged + tail});
        EXPECT_TRUE(frame());
        EXPECT_TRUE(frame());  // glyphs built: drawn as it stays
        const auto& shown = std::get<ui::Failed>(app_->state).text;
        EXPECT_LE(code_points(shown).size(), MAX_FAILURE_TEXT + 3);
        EXPECT_TRUE(
            shown.starts_with("서버 오류  2026-01-01T00:00:00.000000Z  INFO helper: FORGED "
                              "LINE[2J "))
            << shown.substr(0, 80);
        for (const char c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << static_cast<int>(byte);
        }
        // Every red glyph, and the panel's content, within the window.
        const ImGuiWindow* panel = ImGui::FindWindowByName("##panel");
        ASSERT_NE(panel, nullptr);
        EXPECT_LE(panel->DC.CursorMaxPos.y, 340.0f - ImGui::GetStyle().WindowPadding.y);
        const ImDrawData* data = ImGui::GetDrawData();
        std::size_t red = 0;
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const auto& vertex : data->CmdLists[l]->VtxBuffer) {
                if (vertex.col == IM_COL32(179, 38, 30, 255)) {
                    ++red;
                    EXPECT_GE(vertex.pos.x, 0.0f);
                    EXPECT_LE(vertex.pos.x, 420.0f);
                    EXPECT_LE(vertex.pos.y, 340.0f);
                }
            }
        }
        EXPECT_GT(red, 0u);
    }
}

TEST_F(ScreenFrames, TheSharingAndEndedScreensHaveNoRedText) {
    for (const UiState& state : {UiState{ui::Sharing{}}, UiState{ui::Ended{}}}) {
        app_->state = state;
        EXPECT_FALSE(frame());
        // The sharing screen's green disc, and only there.
        EXPECT_EQ(frame(false, IM_COL32(34, 197, 94, 255)),
                  std::holds_alternative<ui::Sharing>(state));
    }
}

TEST_F(ScreenFrames, ThePanelFillsTheWindowWithoutABorder) {
    // A border would leave vertices in this style colour, so finding none in a frame means that
    // none was drawn.
    const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
    for (const UiState& state :
         {UiState{ui::Idle{}}, UiState{ui::Sharing{}}, UiState{ui::Ended{}}}) {
        app_->state = state;
        EXPECT_FALSE(frame(false, border)) << state.index();
    }
}

}  // namespace
}  // namespace helper
