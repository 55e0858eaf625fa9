// Synthetic input through SendInput: every operation builds its records and hands them to
// the system in one call whose count is checked.

#include "injector/sendinput_injector.h"

#include <cstdlib>
#include <limits>
#include <string>

#include "common/log.h"
#include "common/win/hresult_text.h"

namespace helper::injector::win {
namespace {

// Value-initialising the record leaves its time at 0, which tells Windows to stamp the event
// itself. The flags decide how dx, dy and data are read, so callers fill only what their flags
// use.
INPUT mouse_input(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.mouseData = data;
    input.mi.dwFlags = flags;
    return input;
}

// The scan argument has two meanings: a hardware scan code normally, or one UTF-16 unit when flags
// contain KEYEVENTF_UNICODE, in which case the virtual key must be 0.
INPUT keyboard_input(WORD virtual_key, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

// Windows has no key-down flag: a record without KEYEVENTF_KEYUP is a press, so 0 can be OR-ed
// into other flags harmlessly.
DWORD key_up_flag(KeyDirection direction) {
    return direction == KeyDirection::Release ? KEYEVENTF_KEYUP : 0;
}

// Keeps no state between calls. Each operation delegates the record layout to the free functions
// below, which can be checked without sending anything, and leaves the result check to send_all.
class SendInputFacility final : public InputFacility {
  public:
    Result<ScreenSize> main_display_size() override {
        const int width = GetSystemMetrics(SM_CXSCREEN);
        const int height = GetSystemMetrics(SM_CYSCREEN);
        // GetSystemMetrics reports failure as 0, so a zero side is an error and not a size.
        if (width == 0 || height == 0) {
            return fail("could not get the dimensions of the screen");
        }
        return ScreenSize{width, height};
    }

    Result<> move_pointer(std::int32_t x, std::int32_t y) override {
        // The size is read anew so that a resolution change is followed.
        INPUT input =
            absolute_move(x, y, {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
        return send_all({&input, 1});
    }

    Result<> button(protocol::Button which, KeyDirection direction) override {
        INPUT input = button_event(which, direction);
        return send_all({&input, 1});
    }

    Result<> wheel(std::int32_t notches, WheelAxis axis) override {
        INPUT input = wheel_event(notches, axis);
        return send_all({&input, 1});
    }

    Result<> key(const InjectorKey& key, KeyDirection direction) override {
        // The layout is looked up for every key event, so a change of foreground window takes
        // effect with the next one.
        const Layout layout = foreground_layout();
        if (key.kind == InjectorKey::Kind::Named) {
            INPUT input = named_key_event(key.named, direction, layout);
            return send_all({&input, 1});
        }
        std::vector<INPUT> inputs = character_key_events(key.character, direction, layout);
        return send_all(inputs);
    }

    Result<> type_text(std::span<const TextItem> items) override {
        // One layout serves the whole text, and its records leave in a single batch.
        std::vector<INPUT> inputs = text_events(items, foreground_layout());
        return send_all(inputs);
    }
};

}  // namespace

// Example: c = 960 on a side of 1920 gives 62913600 / 1919 = 32784.58, rounded to 32785; c = -1
// gives -34.
LONG normalise_absolute(std::int32_t c, std::int32_t side) {
    // Widened before subtracting so that no 32-bit side can overflow. The check below also keeps a
    // side of 1, or a failed metric of 0, from reaching the division.
    const std::int64_t divisor = static_cast<std::int64_t>(side) - 1;
    if (divisor <= 0) {
        return 0;
    }
    const std::int64_t product = static_cast<std::int64_t>(c) * 65535;
    // Integer division truncates, so half a divisor is added to the magnitude and the sign
    // restored afterwards; that makes halves round away from zero on both sides. The doubled
    // product stays below 2^49.
    const std::int64_t magnitude = (2 * std::llabs(product) + divisor) / (2 * divisor);
    const std::int64_t value = product < 0 ? -magnitude : magnitude;
    // Reachable on tiny sides: with a side of 2 the divisor is 1, and c = 40000 gives 2621400000,
    // beyond a 32-bit LONG.
    if (value > std::numeric_limits<LONG>::max()) {
        return std::numeric_limits<LONG>::max();
    }
    if (value < std::numeric_limits<LONG>::min()) {
        return std::numeric_limits<LONG>::min();
    }
    return static_cast<LONG>(value);
}

// Without MOUSEEVENTF_VIRTUALDESK, Windows maps absolute coordinates onto the primary monitor, so
// screen must be that monitor's size.
INPUT absolute_move(std::int32_t x, std::int32_t y, ScreenSize screen) {
    return mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, normalise_absolute(x, screen.width),
                       normalise_absolute(y, screen.height));
}

INPUT button_event(protocol::Button which, KeyDirection direction) {
    const bool press = direction == KeyDirection::Press;
    switch (which) {
        case protocol::Button::Right:
            return mouse_input(press ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP);
        case protocol::Button::Middle:
            return mouse_input(press ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP);
        // Left leaves the switch for the shared return at the end, which gives every path a value.
        case protocol::Button::Left:
            break;
    }
    return mouse_input(press ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
}

INPUT wheel_event(std::int32_t notches, WheelAxis axis) {
    // mouseData carries the signed amount in a DWORD.
    if (axis == WheelAxis::Vertical) {
        // Windows counts positive wheel amounts as away from the user, hence the sign change. It
        // is done in 64 bits because the smallest 32-bit value has no 32-bit negative. Three
        // notches become -360, stored as 0xFFFFFE98.
        return mouse_input(MOUSEEVENTF_WHEEL, 0, 0,
                           static_cast<DWORD>(wheel_delta(-static_cast<std::int64_t>(notches))));
    }
    return mouse_input(MOUSEEVENTF_HWHEEL, 0, 0, static_cast<DWORD>(wheel_delta(notches)));
}

// These keys share scan codes with the numeric keypad; the extended flag is what tells the two
// apart.
bool is_extended(NamedKey key) {
    switch (key) {
        case NamedKey::PageUp:
        case NamedKey::PageDown:
        case NamedKey::End:
        case NamedKey::Home:
        case NamedKey::UpArrow:
        case NamedKey::DownArrow:
        case NamedKey::LeftArrow:
        case NamedKey::RightArrow:
        case NamedKey::Delete:
            return true;
        default:
            return false;
    }
}

INPUT named_key_event(NamedKey key, KeyDirection direction, const Layout& layout) {
    const WORD vk = virtual_key_of(key);
    DWORD flags = key_up_flag(direction);
    if (is_extended(key)) {
        flags |= KEYEVENTF_EXTENDEDKEY;
    }
    // KEYEVENTF_SCANCODE is absent, so the virtual key identifies the key and the scan code only
    // accompanies it.
    return keyboard_input(vk, layout.scan_code(vk), flags);
}

// Characters above U+FFFF need a surrogate pair, high unit first. U+1F600 leaves v = 0xF600, which
// gives 0xD83D and 0xDE00, four records in all.
void append_unicode(char32_t character, std::vector<INPUT>& out) {
    const auto unit = [&](WORD value) {
        out.push_back(keyboard_input(0, value, KEYEVENTF_UNICODE));
        out.push_back(keyboard_input(0, value, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    };
    if (character >= 0x10000) {
        const char32_t v = character - 0x10000;
        unit(static_cast<WORD>(0xD800 + (v >> 10)));
        unit(static_cast<WORD>(0xDC00 + (v & 0x3FF)));
    } else {
        unit(static_cast<WORD>(character));
    }
}

std::vector<INPUT> character_key_events(char32_t character, KeyDirection direction,
                                        const Layout& layout) {
    std::vector<INPUT> out;
    // wchar_t has 16 bits on Windows, so a larger character would be cut to a different one by the
    // cast; it skips the lookup instead.
    const std::optional<WORD> vk =
        character < 0x10000 ? layout.key_for(static_cast<wchar_t>(character)) : std::nullopt;
    const WORD scan = vk ? layout.scan_code(*vk) : 0;
    // Zero covers two cases: the layout has no key for the character, or its key has no scan code.
    if (scan != 0) {
        // Windows takes the scan code alone; the virtual key rides along for Wine, which
        // needs it to make the character.
        out.push_back(keyboard_input(*vk, scan, KEYEVENTF_SCANCODE | key_up_flag(direction)));
        return out;
    }
    // No key for it in this layout: the character itself, down on the press and up on the
    // release, so that a press and release type it once.
    logging::warn(logging::TARGET_INJECTOR,
                  "no key for the character in the keyboard layout; typed as Unicode");
    if (character >= 0x10000) {
        append_unicode(character, out);  // no single key for it: typed whole on either edge
        return out;
    }
    out.push_back(keyboard_input(0, static_cast<WORD>(character),
                                 KEYEVENTF_UNICODE | key_up_flag(direction)));
    return out;
}

std::vector<INPUT> text_events(std::span<const TextItem> items, const Layout& layout) {
    std::vector<INPUT> out;
    // Two records per item is the usual need; a character above U+FFFF takes four and may make the
    // vector grow.
    out.reserve(items.size() * 2);
    for (const TextItem& item : items) {
        if (const auto* key = std::get_if<NamedKey>(&item)) {
            out.push_back(named_key_event(*key, KeyDirection::Press, layout));
            out.push_back(named_key_event(*key, KeyDirection::Release, layout));
        } else {
            append_unicode(std::get<char32_t>(item), out);
        }
    }
    return out;
}

Layout foreground_layout() {
    HWND foreground = GetForegroundWindow();
    // With no foreground window the id is 0, for which GetKeyboardLayout returns the calling
    // thread's layout.
    const DWORD thread = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    HKL layout = GetKeyboardLayout(thread);
    // Both functions capture the layout handle by value, so the result outlives this call and
    // keeps describing the layout found now.
    return Layout{
        [layout](WORD vk) {
            return static_cast<WORD>(MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout));
        },
        [layout](wchar_t character) -> std::optional<WORD> {
            const SHORT found = VkKeyScanExW(character, layout);
            // VkKeyScanExW returns the key in the low byte and the shift state in the high byte,
            // with both at -1 when there is no key. Only the low byte is kept: 0x0141 gives key
            // 0x41, and the modifiers are left to the caller.
            if (found == -1 || (found & 0xFF) == 0xFF) {
                return std::nullopt;
            }
            return static_cast<WORD>(found & 0xFF);
        },
    };
}

Result<> send_all(std::span<INPUT> inputs) {
    // An empty text is a success; SendInput is not called, since its count of 0 says nothing
    // useful here.
    if (inputs.empty()) {
        return {};
    }
    // One call keeps the batch together: other input cannot be interleaved with its records.
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
        // The system error is fetched before the message is built or logged, as later calls could
        // overwrite it. Records already taken are not withdrawn.
        Error error =
            helper::win::last_error().context("the system took " + std::to_string(sent) + " of " +
                                              std::to_string(inputs.size()) + " input events");
        logging::warn(logging::TARGET_INJECTOR, error.full_text());
        return fail(std::move(error));
    }
    return {};
}

}  // namespace helper::injector::win

namespace helper::injector {

Result<std::unique_ptr<InputFacility>> open_input_facility() {
    // Nothing is opened here, so problems with the system surface at the first operation that
    // sends.
    return std::make_unique<win::SendInputFacility>();
}

}  // namespace helper::injector
