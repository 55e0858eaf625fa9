#pragma once

// Web key-code names ("KeyA", "Digit1", "ShiftLeft") to the keys the injector presses.

#include <cstdint>
#include <optional>
#include <string_view>

namespace helper::injector {

enum class NamedKey : std::uint8_t {
    Return,
    Tab,
    Space,
    Backspace,
    Delete,
    Escape,
    Home,
    End,
    PageUp,
    PageDown,
    UpArrow,
    DownArrow,
    LeftArrow,
    RightArrow,
    Shift,
    Control,
    Alt,
    Meta,
    CapsLock,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

// A key to press or release: a named key, or a character key (a lower-case ASCII letter or an
// ASCII digit) that each backend finds in the current keyboard layout. Two keys are the same
// key when their names, or for character keys their characters, are equal.
struct InjectorKey {
    enum class Kind : std::uint8_t { Named, Character };

    Kind kind = Kind::Named;
    NamedKey named = NamedKey::Return;  // meaningful for Kind::Named only
    char32_t character = 0;             // meaningful for Kind::Character only

    static constexpr InjectorKey of(NamedKey key) { return {Kind::Named, key, 0}; }
    static constexpr InjectorKey of_char(char32_t c) { return {Kind::Character, {}, c}; }

    // Windows virtual-key code of a named key (VK_RETURN ...). 0 for a character key: the
    // Windows backend looks the character up in the foreground window's layout instead.
    std::uint16_t virtual_key() const;
    // X keysym: the named key's keysym (XK_Return ...), or the character's Latin-1 keysym.
    std::uint32_t keysym() const;

    friend constexpr bool operator==(const InjectorKey& a, const InjectorKey& b) {
        if (a.kind != b.kind) {
            return false;
        }
        return a.kind == Kind::Named ? a.named == b.named : a.character == b.character;
    }
};

std::uint16_t virtual_key_of(NamedKey key);
std::uint32_t keysym_of(NamedKey key);

// The key for a web key-code name, or nothing when the name has no key. Case-sensitive, no
// trimming; pure and allocation-free.
std::optional<InjectorKey> key_from_code(std::string_view code);

}  // namespace helper::injector
