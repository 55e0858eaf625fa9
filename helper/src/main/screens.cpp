#include "main/screens.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "common/text.h"
#include "main/app.h"
#include "main/texts.h"
#include "protocol/support_code.h"

namespace helper {
namespace {

// Four bytes in UTF-8, which is why label cuts it off by size() and not as one character.
constexpr std::string_view GREEN_CIRCLE = "\U0001F7E2";

ImU32 rgb(int r, int g, int b) {
    return IM_COL32(r, g, b, 255);
}

ImVec4 rgb4(int r, int g, int b) {
    return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                  static_cast<float>(b) / 255.0f, 1.0f);
}

// Draws into the centred column of the current window.
class Column {
  public:
    // The column's left edge is wherever the cursor stands now, so build this inside the window
    // and before drawing anything in it.
    Column(HelperApp& app, float width) : app_(app), left_(ImGui::GetCursorPosX()), width_(width) {}

    float px(float points) const { return points * app_.scale; }

    void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(points)); }

    void center(float item_width) {
        // An item wider than the column starts at the left edge: in a column of 340, a width of
        // 200 starts 70 in and a width of 400 starts at 0.
        ImGui::SetCursorPosX(left_ + std::max(0.0f, (width_ - item_width) / 2.0f));
    }

    ImFont* font(float size) const {
        // Without a font book, or without this size in it, ImGui's current font stands in, so
        // callers need no null check.
        ImFont* f = app_.fonts ? app_.fonts->font(size) : nullptr;
        return f != nullptr ? f : ImGui::GetFont();
    }

    // A label whose lines are each centred; lines wider than the column wrap at its width.
    // The green-circle emoji, which the atlas cannot hold, is drawn as a green disc. With
    // `fit`, the label keeps to the room left above the window's bottom edge: the last line
    // that fits ends in "..." when more would follow.
    void label(std::string_view text, float size, std::optional<ImU32> colour = std::nullopt,
               bool fit = false) {
        ImFont* f = font(size);
        const float pixels = px(size);
        const ImU32 col = colour ? *colour : ImGui::GetColorU32(ImGuiCol_Text);
        auto lines = wrapped_lines(text, f, pixels);
        std::string cut;
        if (fit) {
            const float room = ImGui::GetContentRegionAvail().y + ImGui::GetStyle().ItemSpacing.y;
            const auto fitting = static_cast<std::size_t>(
                std::max(1.0f, std::floor(room / (pixels + ImGui::GetStyle().ItemSpacing.y))));
            if (lines.size() > fitting) {
                lines.resize(fitting);
                cut = with_ellipsis(lines.back(), f, pixels);
                lines.back() = cut;
            }
        }
        for (const auto line : lines) {
            const bool disc = line.starts_with(GREEN_CIRCLE);
            const auto rest = disc ? line.substr(GREEN_CIRCLE.size()) : line;
            const float disc_width = disc ? pixels : 0.0f;
            const float width =
                disc_width +
                f->CalcTextSizeA(pixels, FLT_MAX, 0.0f, rest.data(), rest.data() + rest.size()).x;
            center(width);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            auto* draw = ImGui::GetWindowDrawList();
            if (disc) {
                draw->AddCircleFilled(ImVec2(at.x + pixels * 0.45f, at.y + pixels * 0.55f),
                                      pixels * 0.4f, rgb(34, 197, 94));
            }
            draw->AddText(f, pixels, ImVec2(at.x + disc_width, at.y), col, rest.data(),
                          rest.data() + rest.size());
            ImGui::Dummy(ImVec2(width, pixels));
        }
    }

    float width() const { return width_; }

  private:
    // The longest start of the line (whole code points) that fits the column with "..." after.
    std::string with_ellipsis(std::string_view line, ImFont* f, float pixels) const {
        constexpr std::string_view ELLIPSIS = "...";
        for (;;) {
            std::string text = std::string(line) + std::string(ELLIPSIS);
            const float width =
                f->CalcTextSizeA(pixels, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
            if (width <= width_ || line.empty()) {
                return text;
            }
            // One code point less, with its continuation bytes.
            std::size_t size = line.size() - 1;
            while (size > 0 && (static_cast<unsigned char>(line[size]) & 0xC0) == 0x80) {
                --size;
            }
            line = line.substr(0, size);
            while (line.ends_with(' ')) {
                line.remove_suffix(1);
            }
        }
    }

    std::vector<std::string_view> wrapped_lines(std::string_view text, ImFont* f,
                                                float pixels) const {
        std::vector<std::string_view> lines;
        while (true) {
            const auto newline = text.find('\n');
            auto line = text.substr(0, newline);
            do {
                const char* end = line.data() + line.size();
                const char* cut =
                    f->CalcWordWrapPositionA(pixels / f->FontSize, line.data(), end, width_);
                if (cut == line.data() && cut != end) {
                    // Always make progress, by one whole code point.
                    do {
                        ++cut;
                    } while (cut != end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80);
                }
                lines.push_back(line.substr(0, static_cast<std::size_t>(cut - line.data())));
                line.remove_prefix(static_cast<std::size_t>(cut - line.data()));
                while (!line.empty() && line.front() == ' ') {
                    line.remove_prefix(1);
                }
            } while (!line.empty());
            if (newline == std::string_view::npos) {
                break;
            }
            text.remove_prefix(newline + 1);
        }
        return lines;
    }

    HelperApp& app_;
    float left_;
    float width_;
};

void header(HelperApp& app, Column& column) {
    if (app.logo) {
        const float side = column.px(48.0f);
        column.center(side);
        ImGui::Image(app.logo->imgui_id(), ImVec2(side, side));
    }
    column.space(6.0f);
    column.label(texts::APP_TITLE, texts::HEADING);
    column.space(14.0f);
}

// ImGui calls this for each incoming character, where returning 1 discards it, and again after an
// edit. The active field works on its own buffer, so trimming app.code alone would leave extra
// digits visible in it.
int digits_only(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1;
    }
    // An edit (a paste among them): keep the field's own copy as the filter leaves the code.
    std::string text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    const std::string before = text;
    filter_code(text);
    // Rewriting the buffer moves the caret to its end, so it is done only when the filter changed
    // something, as when "1234567" becomes "123456".
    if (text != before) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, text.data(), text.data() + text.size());
    }
    return 0;
}

void spinner(Column& column) {
    const float side = column.px(18.0f);
    column.center(side);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(side, side));
    // The clock alone drives the animation, so no state is kept. The start turns by 6 radians a
    // second, about one round a second, while the arc's length swings between a quarter and three
    // quarters of a circle.
    const float t = static_cast<float>(ImGui::GetTime());
    const float start = t * 6.0f;
    const float sweep = std::numbers::pi_v<float> * (1.0f + 0.5f * std::sin(t * 2.0f));
    auto* draw = ImGui::GetWindowDrawList();
    // The stroke is 2 points wide and half of it lies outside the radius; at scale 1 the radius is
    // 7.5, so the outer edge at 8.5 stays within the 18-point square.
    const float radius = side / 2.0f - column.px(1.5f);
    draw->PathArcTo(ImVec2(at.x + side / 2.0f, at.y + side / 2.0f), radius, start, start + sweep,
                    24);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, column.px(2.0f));
}

bool button(Column& column, std::string_view text, float size, ImVec2 min_size) {
    ImFont* f = column.font(size);
    const float pixels = column.px(size);
    const auto& style = ImGui::GetStyle();
    const ImVec2 text_size =
        f->CalcTextSizeA(pixels, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    // min_size is in points and is scaled here, while the text and padding are already pixels.
    // With scale 1 and a padding of 8, a text 210 wide outgrows a minimum of 200 and gives 226.
    const ImVec2 button_size(
        std::max(column.px(min_size.x), text_size.x + 2 * style.FramePadding.x),
        std::max(column.px(min_size.y), text_size.y + 2 * style.FramePadding.y));
    column.center(button_size.x);
    ImGui::PushFont(f);
    // ImGui needs a terminated string, which a string_view does not promise.
    const std::string label(text);
    const bool clicked = ImGui::Button(label.c_str(), button_size);
    ImGui::PopFont();
    return clicked;
}

void code_entry(HelperApp& app, Column& column, bool connecting) {
    column.label(texts::ENTER_CODE, texts::PROMPT, rgb(110, 110, 110));
    column.space(4.0f);
    column.label(texts::CONSENT_NOTICE, texts::NOTICE, rgb(150, 150, 150));
    column.space(12.0f);

    // The code field: text centred by its padding, which follows what is in it.
    ImFont* mono = column.font(texts::CODE);
    const float field_width = column.px(200.0f);
    const std::string_view shown = app.code.empty() ? texts::CODE_HINT : app.code;
    const float text_width = mono->CalcTextSizeA(column.px(texts::CODE), FLT_MAX, 0.0f,
                                                 shown.data(), shown.data() + shown.size())
                                 .x;
    const float pad_x = std::max(ImGui::GetStyle().FramePadding.x, (field_width - text_width) / 2);
    column.center(field_width);
    ImGui::PushFont(mono);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(pad_x, ImGui::GetStyle().FramePadding.y));
    ImGui::SetNextItemWidth(field_width);
    if (!app.code_field_seen) {
        app.code_field_seen = true;
        ImGui::SetKeyboardFocusHere();  // the person can type the code straight away
    }
    ImGui::BeginDisabled(connecting);
    const std::string hint(texts::CODE_HINT);
    ImGui::InputTextWithHint(
        "##code", hint.c_str(), &app.code,
        ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit, digits_only);
    const bool lost_focus = ImGui::IsItemDeactivated();
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopFont();
    filter_code(app.code);
    column.space(14.0f);

    if (connecting) {
        spinner(column);
        column.space(4.0f);
        column.label(texts::CONNECTING, texts::BODY);
    } else {
        const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
        ImGui::PushStyleColor(ImGuiCol_Text, rgb4(255, 255, 255));
        ImGui::PushStyleColor(ImGuiCol_Button, rgb4(10, 10, 10));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb4(10, 10, 10));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb4(10, 10, 10));
        ImGui::BeginDisabled(app.code.size() != 6);
        const bool clicked = button(column, texts::CONNECT, texts::CONNECT_BUTTON, {200, 44});
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        if (clicked || (app.code.size() == 6 && lost_focus && enter)) {
            submit_code(app);
        }
    }
    if (const auto* failed = std::get_if<ui::Failed>(&app.state)) {
        column.space(10.0f);
        column.label(failed->text, texts::FAILURE, rgb(179, 38, 30), true);
    }
}

void sharing(HelperApp& app, Column& column) {
    column.label(texts::SHARING, texts::SHARING_TITLE);
    column.space(6.0f);
    column.label(texts::SHARING_NOTE, texts::SHARING_BODY, rgb(110, 110, 110));
    column.space(18.0f);
    if (button(column, texts::STOP, texts::STOP_BUTTON, {200, 40})) {
        stop_sharing(app);
    }
}

void ended(Column& column) {
    column.label(texts::ENDED, texts::ENDED_TITLE);
    column.space(6.0f);
    column.label(texts::ENDED_NOTE, texts::ENDED_BODY, rgb(110, 110, 110));
}

}  // namespace

// Collects the digits aside and then replaces the string: "12a 34567" becomes "123456", and an
// empty code stays empty.
void filter_code(std::string& code) {
    std::string digits;
    for (const char c : code) {
        if (c >= '0' && c <= '9' && digits.size() < protocol::SUPPORT_CODE_LEN) {
            digits.push_back(c);
        }
    }
    code = std::move(digits);
}

void take_status(HelperApp& app) {
    while (auto value = app.status.try_recv()) {
        // A failure text may carry a server's words: no control characters, and no more than
        // the window could show.
        if (auto* failed = std::get_if<ui::Failed>(&*value)) {
            failed->text = text::clean_for_display(failed->text, MAX_FAILURE_TEXT);
        }
        app.state = std::move(*value);
    }
}

void submit_code(HelperApp& app) {
    // Does not rely on filter_code having run: "123 456" reaches the parser as "123456". When the
    // parse fails, no command is sent.
    std::string digits;
    std::copy_if(app.code.begin(), app.code.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    if (const auto code = protocol::parse_support_code(digits)) {
        app.commands.send(ui::Connect{*code});
        // From the next frame on this locks the field and puts the spinner in the button's place,
        // so the same code is not sent twice.
        app.state = ui::Connecting{};
    } else {
        app.state = ui::Failed{std::string(texts::BAD_CODE)};
    }
}

void stop_sharing(HelperApp& app) {
    app.commands.send(ui::Stop{});
    app.state = ui::Ended{};
}

void draw_screen(HelperApp& app, float column_width) {
    Column column(app, column_width);
    // A copy, because the button handlers replace app.state while the screen is being drawn; the
    // new state picks the screen on the next call.
    const UiState state = app.state;
    header(app, column);
    if (std::holds_alternative<ui::Sharing>(state)) {
        sharing(app, column);
    } else if (std::holds_alternative<ui::Ended>(state)) {
        ended(column);
    } else {
        code_entry(app, column, std::holds_alternative<ui::Connecting>(state));
    }
}

}  // namespace helper
