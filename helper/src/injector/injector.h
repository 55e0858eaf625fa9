#pragma once

// Applying the agent's input events to the local desktop.
//
// The platform backends implement InputFacility (synthetic pointer, wheel, key and text input)
// and Clipboard; each platform file defines the two factories open_input_facility() and
// take_clipboard(). Everything above the backends (number conversion, held keys, text
// parsing, event dispatch) is shared and lives in Injector.
//
// Threads: the session's input thread opens the facility and the clipboard, applies every
// event and closes them. The X11 clipboard answers other programs on an owner thread of its
// own; set_text hands it the text and waits for its answer.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/sequence_checker.h"
#include "injector/key_map.h"
#include "protocol/records.h"

namespace helper::injector {

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

enum class KeyDirection : std::uint8_t { Press, Release };
enum class WheelAxis : std::uint8_t { Vertical, Horizontal };

// One element of a typed text: a click of a named key (Tab for U+0009, Return for U+000A), or
// one Unicode character (a scalar value, never 0) typed independently of the layout.
using TextItem = std::variant<NamedKey, char32_t>;

// The input-synthesis facility of one platform. Every sending operation hands its events to
// the system in one go and fails when the system does not take all of them. Not thread-safe:
// one thread owns it.
class InputFacility {
  public:
    virtual ~InputFacility() = default;

    // Size of the primary screen in pixels, read anew on each call. Fails with
    // "could not get the dimensions of the screen" when either side is 0.
    virtual Result<ScreenSize> main_display_size() = 0;

    // Absolute move to a pixel of the primary screen; values off the screen are passed on.
    virtual Result<> move_pointer(std::int32_t x, std::int32_t y) = 0;

    virtual Result<> button(protocol::Button button, KeyDirection direction) = 0;

    // Vertical: positive notches scroll down (towards the user). Horizontal: positive notches
    // scroll right.
    virtual Result<> wheel(std::int32_t notches, WheelAxis axis) = 0;

    // Press or release of one key. Held-key bookkeeping is done by the caller.
    virtual Result<> key(const InjectorKey& key, KeyDirection direction) = 0;

    // Types the items in order, all in one go. The items never contain a 0 character.
    virtual Result<> type_text(std::span<const TextItem> items) = 0;
};

// Text on the desktop clipboard.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual Result<> set_text(std::string_view utf8) = 0;
};

// Per platform: opens the facility with its default settings.
Result<std::unique_ptr<InputFacility>> open_input_facility();
// Per platform: a clipboard handle, or null when no clipboard can be had.
std::unique_ptr<Clipboard> take_clipboard();

// The facility's open error with the context the person can act on.
Error input_open_error(Error facility_error);

// A 64-bit float rounded to the nearest integer (halves away from zero) and saturated to
// signed 32 bits; NaN gives 0.
std::int32_t round_saturating(double value);

// notches x 120 (the Windows wheel delta), saturated to signed 32 bits.
std::int32_t wheel_delta(std::int64_t notches);

// The text as typing items: tab and line feed become Tab and Return clicks, every other
// character (carriage return included) is typed as itself. Fails for a NUL anywhere or for
// bytes that are not UTF-8; an empty text gives no items.
Result<std::vector<TextItem>> text_items(std::string_view utf8);

// The thread's injector: the facility, the screen size read at start, the clipboard handle
// and the keys held through it. Releases every held key, in press order, when destroyed.
class Injector {
  public:
    Injector(std::unique_ptr<InputFacility> facility, ScreenSize screen,
             std::unique_ptr<Clipboard> clipboard);
    ~Injector();
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    // Applies one event. An error concerns this event alone; a key name without a key is not
    // an error (nothing is sent).
    Result<> apply(const protocol::InputEvent& event);

    ScreenSize screen() const { return screen_; }
    // Keys pressed through this injector and not released since, in press order; a key
    // pressed twice is listed twice.
    const std::vector<InjectorKey>& held_keys() const { return held_; }

  private:
    Result<> press(const InjectorKey& key);
    Result<> release(const InjectorKey& key);
    Result<> scroll(double dx, double dy);

    std::unique_ptr<InputFacility> facility_;
    ScreenSize screen_;
    std::unique_ptr<Clipboard> clipboard_;
    std::vector<InjectorKey> held_;
    // The thread that applies the first event owns the injector to its end.
    SequenceChecker sequence_;
};

}  // namespace helper::injector
