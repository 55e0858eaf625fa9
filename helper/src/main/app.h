#pragma once

// The consent window's application object. It lives on the window's thread (the program's
// main thread), which makes it, draws every frame and takes the network side's states.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/sequence_checker.h"
#include "common/ui.h"
#include "main/fonts.h"
#include "main/gui.h"

namespace helper {

inline constexpr std::chrono::milliseconds REPAINT_INTERVAL{150};
// Points of space above the screens.
inline constexpr float PANEL_TOP_SPACE = 18.0f;

class HelperApp final : public gui::App {
  public:
    HelperApp(CommandSender commands_end, StatusReceiver status_end)
        : commands(std::move(commands_end)), status(std::move(status_end)) {}

    // Takes the waiting states and makes sure a new failure text's glyphs are in the atlas.
    void before_frame(gui::Frame& frame) override;
    // Asks for the next frame within REPAINT_INTERVAL and draws the panel.
    void update(gui::Frame& frame) override;

    std::optional<gui::Texture> logo;
    std::string code;
    UiState state = ui::Idle{};
    CommandSender commands;
    StatusReceiver status;

    std::optional<FontBook> fonts;  // nothing: ImGui's current font at every size
    float scale = 1.0f;             // points -> pixels
    bool code_field_seen = false;   // the field takes the keyboard focus when first shown
    SequenceChecker window_thread;
};

// Takes the Hangul font (prepared while the window was being made, into the atlas the
// window draws with), uploads the logo and builds the application object.
std::unique_ptr<gui::App> create_app(gui::CreationContext& context, CommandSender commands,
                                     StatusReceiver status, FontBook fonts);

// The panel's content: space above, then the screen of the current state.
void draw_panel(HelperApp& app);

}  // namespace helper
