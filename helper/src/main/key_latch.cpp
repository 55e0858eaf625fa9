#include "main/key_latch.h"

#include <algorithm>
#include <utility>

namespace helper::gui {
namespace {

constexpr int RELEASE = 0;
constexpr int PRESS = 1;

bool contains(const std::vector<int>& keys, int key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

bool KeyLatch::admit(int key, int scancode, int action, int mods) {
    const bool held =
        std::any_of(held_.begin(), held_.end(), [key](const Event& e) { return e.key == key; });
    if (action == PRESS) {
        if (held) {
            // Pressed again before the frame: the key is still down for the toolkit, and one
            // frame can show one press of it.
            return false;
        }
        if (!contains(pressed_this_frame_, key)) {
            pressed_this_frame_.push_back(key);
        }
        return true;
    }
    if (action == RELEASE && (held || contains(pressed_this_frame_, key))) {
        if (!held) {
            held_.push_back({key, scancode, mods});
        }
        return false;
    }
    return true;
}

std::vector<KeyLatch::Event> KeyLatch::frame_done() {
    pressed_this_frame_.clear();
    return std::exchange(held_, {});
}

}  // namespace helper::gui
