#include "main/app.h"

#include <variant>

#include <imgui.h>

#include "common/log.h"
#include "main/screens.h"
#include "main/texts.h"

namespace helper {

void HelperApp::before_frame(gui::Frame& frame) {
    NORV_DCHECK_ON_SEQUENCE(window_thread);
    take_status(*this);
    if (const auto* failed = std::get_if<ui::Failed>(&state); failed && fonts) {
        if (fonts->need(texts::FAILURE, failed->text)) {
            fonts->build();
            ImGui::GetIO().FontDefault = fonts->font(texts::BODY);  // the old fonts are gone
            frame.fonts_changed();
        }
    }
}

void HelperApp::update(gui::Frame& frame) {
    NORV_DCHECK_ON_SEQUENCE(window_thread);
    frame.request_repaint_after(REPAINT_INTERVAL);
    if (std::holds_alternative<ui::Connecting>(state)) {
        frame.request_repaint_after(std::chrono::milliseconds(33));  // the spinner turns
    }
    const auto& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    // A panel, not a window inside the window: no frame line of its own at the window's edges.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    if (fonts) {
        ImGui::PushFont(fonts->font(texts::BODY));
    }
    draw_panel(*this);
    if (fonts) {
        ImGui::PopFont();
    }
    ImGui::End();
}

void draw_panel(HelperApp& app) {
    // The space is in points: at scale 1.5, 18 points become 27 pixels.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + PANEL_TOP_SPACE * app.scale);
    draw_screen(app, ImGui::GetContentRegionAvail().x);
}

std::unique_ptr<gui::App> create_app(gui::CreationContext& context, CommandSender commands,
                                     StatusReceiver status, FontBook fonts) {
    auto app = std::make_unique<HelperApp>(std::move(commands), std::move(status));
    app->scale = context.scale();

    app->fonts.emplace(std::move(fonts));
    if (!app->fonts->has_hangul_font()) {
        logging::warn(logging::TARGET_APP, texts::NO_HANGUL_FONT);
    }
    if (app->fonts->scale() != app->scale) {
        app->fonts->set_scale(app->scale);
        app->fonts->build();
    }
    ImGui::GetIO().FontDefault = app->fonts->font(texts::BODY);
    // This multiplies the style's present sizes, so a second call would scale them twice.
    ImGui::GetStyle().ScaleAllSizes(app->scale);

    if (auto logo = decode_png(logo_png())) {
        app->logo = context.upload_texture(*logo);
    }
    return app;
}

}  // namespace helper
