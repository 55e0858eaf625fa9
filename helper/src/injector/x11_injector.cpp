// Synthetic input on an X server through the XTest extension.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "injector/injector.h"
#include "x11/error_trap.h"

namespace helper::injector {
namespace {

using Clock = std::chrono::steady_clock;

// Clients look a keycode up in the mapping they hold when they handle the key event, and
// take a mapping change in a little late. Keys are therefore sent only this long after their
// spare keycode was remapped, and a remapped spare keeps its keysym this long after its last
// use before it is remapped again or restored.
constexpr auto kRemapSettle = std::chrono::milliseconds(50);
// Keycodes taken for typing characters the keyboard has no key for.
constexpr std::size_t kMaxSpareKeycodes = 64;
// A wheel step is one click of a wheel button; a larger step count only floods the server.
constexpr std::int32_t kMaxWheelClicks = 1000;

// Core pointer coordinates travel as 16-bit values; anything wider would wrap around.
int to_wire(std::int32_t value) {
    return std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                    std::numeric_limits<std::int16_t>::max());
}

// The keysym that produces a character: Latin-1 keysyms equal their code points, control
// characters use the function keysyms that stand for them, the rest are Unicode keysyms.
KeySym keysym_for_char(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
        return c;
    }
    switch (c) {
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case 0x1B:
            return 0xFF00 | c;
        case 0x7F:
            return XK_Delete;
        default:
            return 0x01000000 | c;
    }
}

class X11Facility final : public InputFacility {
  public:
    explicit X11Facility(x11::DisplayPtr display) : display_(std::move(display)) {
        find_spare_keycodes();
    }

    ~X11Facility() override {
        restore_spares();
        XSync(dpy(), False);
    }

    Result<ScreenSize> main_display_size() override {
        Window root_return = 0;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        // Asked of the server each time, so a size change since start is seen.
        if (!XGetGeometry(dpy(), DefaultRootWindow(dpy()), &root_return, &x, &y, &width, &height,
                          &border, &depth) ||
            width == 0 || height == 0) {
            (void)x11::take_error(dpy());
            return fail("could not get the dimensions of the screen");
        }
        return ScreenSize{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    }

    Result<> move_pointer(std::int32_t x, std::int32_t y) override {
        XTestFakeMotionEvent(dpy(), DefaultScreen(dpy()), to_wire(x), to_wire(y), CurrentTime);
        return sync();
    }

    Result<> button(protocol::Button which, KeyDirection direction) override {
        unsigned number = 1;
        switch (which) {
            case protocol::Button::Left:
                number = 1;
                break;
            case protocol::Button::Middle:
                number = 2;
                break;
            case protocol::Button::Right:
                number = 3;
                break;
        }
        XTestFakeButtonEvent(dpy(), number, direction == KeyDirection::Press, CurrentTime);
        return sync();
    }

    Result<> wheel(std::int32_t notches, WheelAxis axis) override {
        // Buttons 4/5 scroll up/down, 6/7 left/right, one click per notch. Zero notches have
        // no button to click.
        if (notches == 0) {
            return {};
        }
        const bool positive = notches > 0;
        const unsigned number =
            axis == WheelAxis::Vertical ? (positive ? 5 : 4) : (positive ? 7 : 6);
        const std::int64_t count =
            std::min<std::int64_t>(std::abs(std::int64_t{notches}), kMaxWheelClicks);
        for (std::int64_t i = 0; i < count; ++i) {
            XTestFakeButtonEvent(dpy(), number, True, CurrentTime);
            XTestFakeButtonEvent(dpy(), number, False, CurrentTime);
        }
        return sync();
    }

    Result<> key(const InjectorKey& key, KeyDirection direction) override {
        const KeyCode code = XKeysymToKeycode(dpy(), key.keysym());
        if (code != 0) {
            XTestFakeKeyEvent(dpy(), code, direction == KeyDirection::Press, CurrentTime);
            return sync();
        }
        if (key.kind == InjectorKey::Kind::Character) {
            // No key gives this character in the current layout: type it on the press and
            // again on the release.
            const TextItem item = key.character;
            return type_text({&item, 1});
        }
        return fail(fmt::format("the keyboard has no key for keysym 0x{:X}", key.keysym()));
    }

    Result<> type_text(std::span<const TextItem> items) override {
        // Named keys are resolved first so that a missing one sends nothing at all.
        std::vector<KeyCode> named(items.size(), 0);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (const auto* key = std::get_if<NamedKey>(&items[i])) {
                named[i] = XKeysymToKeycode(dpy(), keysym_of(*key));
                if (named[i] == 0) {
                    return fail(
                        fmt::format("the keyboard has no key for keysym 0x{:X}", keysym_of(*key)));
                }
            }
        }
        // Characters go in batches: every spare keycode a batch needs is remapped first, then
        // the batch waits once for the new mapping to reach the other clients (they translate
        // a key event with the mapping they hold when they handle it), then its keys are sent.
        std::size_t next = 0;
        while (next < items.size()) {
            std::vector<KeyCode> codes;
            bool remapped = false;
            std::size_t end = next;
            for (; end < items.size(); ++end) {
                KeyCode code = named[end];
                if (code == 0) {
                    auto spare =
                        spare_for(keysym_for_char(std::get<char32_t>(items[end])), codes, remapped);
                    if (!spare) {
                        restore_spares();
                        return fail(std::move(spare.error()));
                    }
                    if (*spare == 0) {
                        break;  // every spare is taken by this batch
                    }
                    code = *spare;
                }
                codes.push_back(code);
            }
            if (remapped) {
                XSync(dpy(), True);
                std::this_thread::sleep_for(kRemapSettle);
            }
            for (KeyCode code : codes) {
                XTestFakeKeyEvent(dpy(), code, True, CurrentTime);
                XTestFakeKeyEvent(dpy(), code, False, CurrentTime);
                mark_used(code);
            }
            next = end;
        }
        auto sent = sync();
        restore_spares();
        return sent;
    }

  private:
    struct Spare {
        KeyCode code = 0;
        KeySym keysym = NoSymbol;
        Clock::time_point last_use{};
    };

    Display* dpy() const { return display_.get(); }

    // The connection selects no events, yet the server sends every client a notice of each
    // keyboard remap; they arrive with the replies and are dropped here (Xlib has already
    // updated its keyboard map from them) so that they do not pile up for the session.
    Result<> sync() {
        XSync(dpy(), True);
        if (auto error = x11::take_error(dpy())) {
            return fail(fmt::format("the X server refused the input: {}", error->describe()));
        }
        return {};
    }

    void find_spare_keycodes() {
        int min_code = 0;
        int max_code = 0;
        XDisplayKeycodes(dpy(), &min_code, &max_code);
        int per_code = 0;
        KeySym* map = XGetKeyboardMapping(dpy(), static_cast<KeyCode>(min_code),
                                          max_code - min_code + 1, &per_code);
        if (map == nullptr) {
            return;
        }
        per_code_ = per_code;
        // From the top: the highest keycodes are the least likely to be on a real keyboard.
        for (int code = max_code; code >= min_code && spares_.size() < kMaxSpareKeycodes; --code) {
            const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
            if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; })) {
                spares_.push_back({static_cast<KeyCode>(code), NoSymbol, {}});
            }
        }
        XFree(map);
    }

    void remap(Spare& spare, KeySym keysym) {
        // Every column gets the keysym, so held modifiers do not change the character.
        std::vector<KeySym> syms(static_cast<std::size_t>(per_code_), keysym);
        XChangeKeyboardMapping(dpy(), spare.code, per_code_, syms.data(), 1);
        spare.keysym = keysym;
    }

    void wait_settled(const Spare& spare) {
        if (spare.keysym != NoSymbol) {
            std::this_thread::sleep_until(spare.last_use + kRemapSettle);
        }
    }

    // A spare keycode that currently gives the keysym, remapping the least recently used one
    // that the batch in `taken` does not use yet; 0 when the batch has used them all.
    Result<KeyCode> spare_for(KeySym keysym, const std::vector<KeyCode>& taken, bool& remapped) {
        if (spares_.empty()) {
            return fail("the keyboard has no spare key to type characters with");
        }
        for (const Spare& spare : spares_) {
            if (spare.keysym == keysym) {
                return spare.code;
            }
        }
        const auto in_batch = [&](const Spare& spare) {
            return std::find(taken.begin(), taken.end(), spare.code) != taken.end();
        };
        Spare* oldest = nullptr;
        for (Spare& spare : spares_) {
            if (!in_batch(spare) && (oldest == nullptr || spare.last_use < oldest->last_use)) {
                oldest = &spare;
            }
        }
        if (oldest == nullptr) {
            return KeyCode{0};
        }
        if (oldest->keysym != NoSymbol) {
            XFlush(dpy());
            wait_settled(*oldest);
        }
        remap(*oldest, keysym);
        remapped = true;
        return oldest->code;
    }

    void mark_used(KeyCode code) {
        for (Spare& spare : spares_) {
            if (spare.code == code) {
                spare.last_use = Clock::now();
            }
        }
    }

    void restore_spares() {
        XFlush(dpy());
        for (Spare& spare : spares_) {
            if (spare.keysym != NoSymbol) {
                wait_settled(spare);
                remap(spare, NoSymbol);
            }
        }
        XSync(dpy(), True);
        (void)x11::take_error(dpy());
    }

    x11::DisplayPtr display_;
    int per_code_ = 1;
    std::vector<Spare> spares_;
};

}  // namespace

Result<std::unique_ptr<InputFacility>> open_input_facility() {
    x11::DisplayPtr display = x11::open_display();
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        return fail(fmt::format("cannot open the X display \"{}\"", name ? name : ""));
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
        return fail("the X server has no XTEST extension");
    }
    return std::make_unique<X11Facility>(std::move(display));
}

}  // namespace helper::injector
