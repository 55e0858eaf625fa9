#include "injector/key_map.h"

#include <array>
#include <initializer_list>

namespace helper::injector {
namespace {

struct KeyCodes {
    std::uint16_t virtual_key;
    std::uint32_t keysym;
};

// Indexed by NamedKey. Virtual keys are the Win32 VK_* values, keysyms the X11 XK_* values;
// both are fixed by their platforms, so the numbers stand here without the platform headers.
constexpr std::array<KeyCodes, 31> kCodes{{
    {0x0D, 0xFF0D},  // Return: VK_RETURN, XK_Return
    {0x09, 0xFF09},  // Tab
    {0x20, 0x0020},  // Space: VK_SPACE, XK_space
    {0x08, 0xFF08},  // Backspace: VK_BACK, XK_BackSpace
    {0x2E, 0xFFFF},  // Delete
    {0x1B, 0xFF1B},  // Escape
    {0x24, 0xFF50},  // Home
    {0x23, 0xFF57},  // End
    {0x21, 0xFF55},  // Page Up: VK_PRIOR, XK_Prior
    {0x22, 0xFF56},  // Page Down: VK_NEXT, XK_Next
    {0x26, 0xFF52},  // Up
    {0x28, 0xFF54},  // Down
    {0x25, 0xFF51},  // Left
    {0x27, 0xFF53},  // Right
    {0x10, 0xFFE1},  // Shift: VK_SHIFT, XK_Shift_L
    {0x11, 0xFFE3},  // Control: VK_CONTROL, XK_Control_L
    {0x12, 0xFFE9},  // Alt: VK_MENU, XK_Alt_L
    {0x5B, 0xFFEB},  // Meta: VK_LWIN, XK_Super_L (the Windows key on X)
    {0x14, 0xFFE5},  // Caps Lock: VK_CAPITAL, XK_Caps_Lock
    {0x70, 0xFFBE},  // F1
    {0x71, 0xFFBF}, {0x72, 0xFFC0}, {0x73, 0xFFC1}, {0x74, 0xFFC2}, {0x75, 0xFFC3}, {0x76, 0xFFC4},
    {0x77, 0xFFC5}, {0x78, 0xFFC6}, {0x79, 0xFFC7}, {0x7A, 0xFFC8}, {0x7B, 0xFFC9},  // F12
}};
static_assert(static_cast<std::size_t>(NamedKey::F12) + 1 == kCodes.size());

struct Entry {
    std::string_view name;
    NamedKey key;
};

std::optional<InjectorKey> find(std::string_view code, std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) {
        if (entry.name == code) {
            return InjectorKey::of(entry.key);
        }
    }
    return std::nullopt;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::uint16_t virtual_key_of(NamedKey key) {
    return kCodes[static_cast<std::size_t>(key)].virtual_key;
}

std::uint32_t keysym_of(NamedKey key) {
    return kCodes[static_cast<std::size_t>(key)].keysym;
}

std::uint16_t InjectorKey::virtual_key() const {
    return kind == Kind::Named ? virtual_key_of(named) : 0;
}

std::uint32_t InjectorKey::keysym() const {
    // Latin-1 keysyms equal their code points; character keys are ASCII letters and digits.
    return kind == Kind::Named ? keysym_of(named) : static_cast<std::uint32_t>(character);
}

std::optional<InjectorKey> key_from_code(std::string_view code) {
    if (code.starts_with("Key")) {
        if (code.size() == 4 && is_ascii_letter(code[3])) {
            const char c = code[3];
            return InjectorKey::of_char(
                static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        }
        return std::nullopt;
    }
    if (code.starts_with("Digit")) {
        if (code.size() == 6 && code[5] >= '0' && code[5] <= '9') {
            return InjectorKey::of_char(static_cast<char32_t>(code[5]));
        }
        return std::nullopt;
    }
    using enum NamedKey;
    switch (code.size()) {
        case 2:
            return find(code, {{"F1", F1},
                               {"F2", F2},
                               {"F3", F3},
                               {"F4", F4},
                               {"F5", F5},
                               {"F6", F6},
                               {"F7", F7},
                               {"F8", F8},
                               {"F9", F9}});
        case 3:
            return find(code,
                        {{"F10", F10}, {"F11", F11}, {"F12", F12}, {"Tab", Tab}, {"End", End}});
        case 4:
            return find(code, {{"Home", Home}});
        case 5:
            return find(code, {{"Enter", Return}, {"Space", Space}});
        case 6:
            return find(code, {{"Delete", Delete}, {"Escape", Escape}, {"PageUp", PageUp}});
        case 7:
            return find(code, {{"ArrowUp", UpArrow}, {"AltLeft", Alt}});
        case 8:
            return find(code, {{"PageDown", PageDown},
                               {"AltRight", Alt},
                               {"MetaLeft", Meta},
                               {"CapsLock", CapsLock}});
        case 9:
            return find(code, {{"Backspace", Backspace},
                               {"ArrowDown", DownArrow},
                               {"ArrowLeft", LeftArrow},
                               {"ShiftLeft", Shift},
                               {"MetaRight", Meta}});
        case 10:
            return find(code, {{"ArrowRight", RightArrow}, {"ShiftRight", Shift}});
        case 11:
            return find(code, {{"NumpadEnter", Return}, {"ControlLeft", Control}});
        case 12:
            return find(code, {{"ControlRight", Control}});
        default:
            return std::nullopt;
    }
}

}  // namespace helper::injector
