// Synthetic input on an X server through the XTest extension.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "common/sequence_checker.h"
#include "injector/injector.h"
#include "x11/error_trap.h"

namespace helper::injector {
namespace {

using Clock = std::chrono::steady_clock;

// Keycodes taken for typing characters the keyboard has no key for.
constexpr std::size_t kMaxSpareKeycodes = 64;
// Clients take a keyboard remap in when they handle its notice, and some look keys up as
// they read them from the connection: Tk, reading the notice and the key in one go, looks the
// key up with the mapping from before. The keys of a batch are therefore sent only once the
// server has confirmed its remaps (a round trip) and the clients, idle or nearly, have had
// this long to handle the notices. Nothing in X tells when another client has done so.
constexpr auto kNoticeAllowance = std::chrono::milliseconds(5);
// Likewise a client may look a key up some time after it arrived: a spare keycode is remapped
// no sooner than this after its last key. Only more new characters within this time than
// there are spares ever wait for it: characters the keyboard types as they stand use their
// own keys, and a spare keeps its keysym for later characters of the same.
constexpr auto kLookUpAllowance = std::chrono::milliseconds(50);
// A wheel step is one click of a wheel button; a larger step count only floods the server.
constexpr std::int32_t kMaxWheelClicks = 1000;

// The server's whole keyboard map: the keysyms of every keycode, `per_code` columns each.
class KeyboardMap {
  public:
    explicit KeyboardMap(Display* dpy) {
        XDisplayKeycodes(dpy, &min_code_, &max_code_);
        map_.reset(XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code_),
                                       max_code_ - min_code_ + 1, &per_code_));
    }
    bool valid() const { return map_ != nullptr; }
    int min_code() const { return min_code_; }
    int max_code() const { return max_code_; }
    int per_code() const { return per_code_; }
    std::span<const KeySym> keysyms(int code) const {
        return {map_.get() + static_cast<std::ptrdiff_t>(code - min_code_) * per_code_,
                static_cast<std::size_t>(per_code_)};
    }

  private:
    struct Free {
        void operator()(KeySym* map) const { XFree(map); }
    };
    int min_code_ = 0;
    int max_code_ = 0;
    int per_code_ = 0;
    std::unique_ptr<KeySym, Free> map_;
};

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
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        find_spare_keycodes();
    }

    ~X11Facility() override {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        restore_spares();
        XSync(dpy(), False);
    }

    Result<ScreenSize> main_display_size() override {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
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
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        XTestFakeMotionEvent(dpy(), DefaultScreen(dpy()), to_wire(x), to_wire(y), CurrentTime);
        return sync();
    }

    Result<> button(protocol::Button which, KeyDirection direction) override {
        NORV_DCHECK_ON_SEQUENCE(sequence_);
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
        NORV_DCHECK_ON_SEQUENCE(sequence_);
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
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        const KeyCode code = keyboard_keycode(key.keysym());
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
        NORV_DCHECK_ON_SEQUENCE(sequence_);
        // The keys typed directly: named keys first, so that a missing one sends nothing.
        std::vector<KeyCode> direct(items.size(), 0);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (const auto* key = std::get_if<NamedKey>(&items[i])) {
                direct[i] = keyboard_keycode(keysym_of(*key));
                if (direct[i] == 0) {
                    return fail(
                        fmt::format("the keyboard has no key for keysym 0x{:X}", keysym_of(*key)));
                }
            }
        }
        // Characters the keyboard gives on a key of their own, in the state it is in, are
        // typed on that key.
        if (keyboard_types_plainly()) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (const auto* c = std::get_if<char32_t>(&items[i])) {
                    direct[i] = plain_keycode(keysym_for_char(*c));
                }
            }
        }
        // Other characters go in batches: the spare keycodes a batch needs are remapped, the
        // server confirms the remaps, the notice allowance passes, then its keys are sent.
        // A spare keeps its keysym after its keys were sent (a later character of the same
        // keysym uses it again at no cost) and is remapped only as the least recently used
        // one, once a round trip confirmed the server delivered its keys and the look-up
        // allowance has passed. The keyboard gets its own mapping back when the facility
        // closes.
        std::size_t next = 0;
        while (next < items.size()) {
            std::vector<KeyCode> codes;
            bool remapped = false;
            std::size_t end = next;
            for (; end < items.size(); ++end) {
                KeyCode code = direct[end];
                if (code == 0) {
                    auto spare =
                        spare_for(keysym_for_char(std::get<char32_t>(items[end])), codes, remapped);
                    if (!spare) {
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
                std::this_thread::sleep_for(kNoticeAllowance);
            }
            ++sent_batches_;
            for (KeyCode code : codes) {
                XTestFakeKeyEvent(dpy(), code, True, CurrentTime);
                XTestFakeKeyEvent(dpy(), code, False, CurrentTime);
                mark_used(code);
            }
            next = end;
            if (next < items.size()) {
                if (auto sent = sync(); !sent) {
                    return sent;
                }
            }
        }
        return sync();
    }

  private:
    struct Spare {
        KeyCode code = 0;
        KeySym keysym = NoSymbol;
        std::uint64_t last_batch = 0;  // the batch that last sent a key on it, 0 for none
        Clock::time_point last_sent{};
    };

    Display* dpy() const { return display_.get(); }

    // The connection selects no events, yet the server sends every client a notice of each
    // keyboard remap; they arrive with the replies and are dropped here (Xlib has already
    // updated its keyboard map from them) so that they do not pile up for the session.
    // Every key sent before the round trip has been delivered by the server once it returns.
    Result<> sync() {
        XSync(dpy(), True);
        confirmed_batches_ = sent_batches_;
        if (auto error = x11::take_error(dpy())) {
            return fail(fmt::format("the X server refused the input: {}", error->describe()));
        }
        return {};
    }

    bool is_spare(KeyCode code) const {
        return std::any_of(spares_.begin(), spares_.end(),
                           [code](const Spare& spare) { return spare.code == code; });
    }

    // The keyboard's own key for a keysym, never one of the spares that typing remapped.
    KeyCode keyboard_keycode(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(dpy(), keysym);
        if (code == 0 || !is_spare(code)) {
            return code;
        }
        const KeyboardMap map(dpy());
        if (!map.valid()) {
            return 0;
        }
        for (int c = map.min_code(); c <= map.max_code(); ++c) {
            if (!is_spare(static_cast<KeyCode>(c)) &&
                std::ranges::count(map.keysyms(c), keysym) > 0) {
                return static_cast<KeyCode>(c);
            }
        }
        return 0;
    }

    // True when no modifier or group that changes a key's keysym is in effect, so a key gives
    // the keysym of its first column.
    bool keyboard_types_plainly() {
        XkbStateRec state{};
        if (XkbGetState(dpy(), XkbUseCoreKbd, &state) != Success) {
            return false;
        }
        const unsigned changing = ShiftMask | LockMask | Mod5Mask;
        return (state.mods & changing) == 0 && state.group == 0;
    }

    // The keyboard's key that gives the keysym without any modifier, 0 for none.
    KeyCode plain_keycode(KeySym keysym) {
        const KeyCode code = keyboard_keycode(keysym);
        if (code == 0 || XkbKeycodeToKeysym(dpy(), code, 0, 0) != keysym) {
            return 0;
        }
        return code;
    }

    void find_spare_keycodes() {
        const KeyboardMap map(dpy());
        if (!map.valid()) {
            return;
        }
        per_code_ = map.per_code();
        // From the top: the highest keycodes are the least likely to be on a real keyboard.
        for (int code = map.max_code();
             code >= map.min_code() && spares_.size() < kMaxSpareKeycodes; --code) {
            if (std::ranges::all_of(map.keysyms(code), [](KeySym s) { return s == NoSymbol; })) {
                spares_.push_back({static_cast<KeyCode>(code), NoSymbol, 0, {}});
            }
        }
    }

    void remap(Spare& spare, KeySym keysym) {
        // Every column gets the keysym, so held modifiers do not change the character.
        std::vector<KeySym> syms(static_cast<std::size_t>(per_code_), keysym);
        XChangeKeyboardMapping(dpy(), spare.code, per_code_, syms.data(), 1);
        spare.keysym = keysym;
    }

    // A spare keycode that gives the keysym: one that gives it already, else the least
    // recently used one that the batch in `taken` does not use and whose keys the server has
    // delivered, remapped; 0 when there is none (the batch is then sent first).
    Result<KeyCode> spare_for(KeySym keysym, const std::vector<KeyCode>& taken, bool& remapped) {
        if (spares_.empty()) {
            return fail("the keyboard has no spare key to type characters with");
        }
        for (const Spare& spare : spares_) {
            if (spare.keysym == keysym) {
                return spare.code;
            }
        }
        Spare* oldest = nullptr;
        for (Spare& spare : spares_) {
            const bool free = std::find(taken.begin(), taken.end(), spare.code) == taken.end() &&
                              spare.last_batch <= confirmed_batches_;
            if (free && (oldest == nullptr || spare.last_batch < oldest->last_batch)) {
                oldest = &spare;
            }
        }
        if (oldest == nullptr) {
            return KeyCode{0};
        }
        if (oldest->last_batch != 0) {
            std::this_thread::sleep_until(oldest->last_sent + kLookUpAllowance);
        }
        remap(*oldest, keysym);
        remapped = true;
        return oldest->code;
    }

    void mark_used(KeyCode code) {
        for (Spare& spare : spares_) {
            if (spare.code == code) {
                spare.last_batch = sent_batches_;
                spare.last_sent = Clock::now();
            }
        }
    }

    void restore_spares() {
        for (Spare& spare : spares_) {
            if (spare.keysym != NoSymbol) {
                std::this_thread::sleep_until(spare.last_sent + kLookUpAllowance);
                remap(spare, NoSymbol);
            }
        }
        XSync(dpy(), True);
        (void)x11::take_error(dpy());
    }

    x11::DisplayPtr display_;
    int per_code_ = 1;
    std::vector<Spare> spares_;
    std::uint64_t sent_batches_ = 0;       // batches of keys sent so far
    std::uint64_t confirmed_batches_ = 0;  // of those, delivered as far as the last round trip
    // Xlib's connection is not shared between threads: the thread that opens the facility
    // uses it and closes it.
    SequenceChecker sequence_;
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
