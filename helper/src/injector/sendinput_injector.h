#pragma once

// The SendInput records of each input operation, open to the Windows tests.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "injector/injector.h"

namespace helper::injector::win {

// A pixel coordinate c on a screen side of S pixels in SendInput's absolute units:
// c x 65535 / (S - 1), halves away from zero, so pixel S - 1 maps to 65535. Sides below 2
// pixels map everything to 0.
LONG normalise_absolute(std::int32_t c, std::int32_t side);

INPUT absolute_move(std::int32_t x, std::int32_t y, ScreenSize screen);
INPUT button_event(protocol::Button button, KeyDirection direction);
// Vertical: positive notches scroll down, sent as -n x 120; horizontal: n x 120.
INPUT wheel_event(std::int32_t notches, WheelAxis axis);

// Page Up, Page Down, End, Home, the arrows and Delete sit on the extended keypad.
bool is_extended(NamedKey key);

// The scan codes and keys of the foreground window's keyboard layout.
struct Layout {
    // MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout)
    std::function<WORD(WORD virtual_key)> scan_code;
    // VkKeyScanExW's virtual key for the character, nothing when the layout has none.
    std::function<std::optional<WORD>(wchar_t character)> key_for;
};

// One named key by virtual key and scan code.
INPUT named_key_event(NamedKey key, KeyDirection direction, const Layout& layout);
// A character key by its scan code in the layout; Unicode input when the layout has no key
// for the character (key-down for a press, key-up for a release).
std::vector<INPUT> character_key_events(char32_t character, KeyDirection direction,
                                        const Layout& layout);
// Each UTF-16 unit of the character as a Unicode key-down followed by its key-up.
void append_unicode(char32_t character, std::vector<INPUT>& out);
// Text items: Tab and Return as clicks of their keys, every other character as Unicode.
std::vector<INPUT> text_events(std::span<const TextItem> items, const Layout& layout);

// The layout of the foreground window's thread.
Layout foreground_layout();

// Hands every record to SendInput in one call; fails when the system takes fewer.
Result<> send_all(std::span<INPUT> inputs);

}  // namespace helper::injector::win
