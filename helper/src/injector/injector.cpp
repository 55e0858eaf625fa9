#include "injector/injector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/log.h"

namespace helper::injector {
namespace {

// Joins the lambdas into one visitor with an operator() for each. std::visit does not compile if
// an event type has no matching handler, so a new event must be added in apply as well.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

constexpr std::int32_t kWheelDelta = 120;

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// One UTF-8 sequence starting at text[i]; advances i. Nothing for bytes that are not UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<char32_t> decode_one(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes; anything below it is an overlong form. The
    // bytes C0 80 decode to 0, under the minimum of 0x80, and are refused.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // i is below the size here, so the subtraction cannot wrap. A sequence cut off by the end of
    // the text is refused before its missing bytes are read.
    if (text.size() - i < length) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xC0 + 0x29 = 0xE9.
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    // For a longer sequence, i moves only after all checks have passed.
    i += length;
    return value;
}

}  // namespace

Error input_open_error(Error facility_error) {
    return std::move(facility_error).context("입력 장치를 열지 못했습니다. 권한을 확인하세요");
}

// Gives 3 for 2.5 and -3 for -2.5. The limits are tested before the cast because converting a
// double outside the range of the integer type is undefined, and infinities end up at the limits
// the same way.
std::int32_t round_saturating(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);  // halves away from zero
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

// One notch is 120 units, so -2 gives -240. The product is formed in 64 bits and then clamped to
// 32.
std::int32_t wheel_delta(std::int64_t notches) {
    return saturate(notches * kWheelDelta);
}

// Gives either the items for the whole text or an error, never a part. The byte count is an upper
// bound for the number of items, so the reserve is enough.
Result<std::vector<TextItem>> text_items(std::string_view utf8) {
    std::vector<TextItem> items;
    items.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = decode_one(utf8, i);
        if (!c) {
            return fail("the text is not valid UTF-8");
        }
        switch (*c) {
            case U'\0':
                return fail("the text contains a NUL character");
            // Tab and newline become named keys. Other control characters, carriage return
            // included, pass through as plain characters.
            case U'\t':
                items.emplace_back(NamedKey::Tab);
                break;
            case U'\n':
                items.emplace_back(NamedKey::Return);
                break;
            default:
                items.emplace_back(*c);
        }
    }
    return items;
}

Injector::Injector(std::unique_ptr<InputFacility> facility, ScreenSize screen,
                   std::unique_ptr<Clipboard> clipboard)
    : facility_(std::move(facility)), screen_(screen), clipboard_(std::move(clipboard)) {}

Injector::~Injector() {
    NORV_DCHECK_ON_SEQUENCE(sequence_);
    for (const InjectorKey& key : held_) {
        (void)facility_->key(key, KeyDirection::Release);
    }
}

Result<> Injector::apply(const protocol::InputEvent& event) {
    NORV_DCHECK_ON_SEQUENCE(sequence_);
    namespace in = protocol::input;
    return std::visit(
        Overloaded{
            [&](const in::MouseMove& e) -> Result<> {
                // Products in 64-bit floating point; off-screen results go through unchanged.
                return facility_->move_pointer(round_saturating(e.x * screen_.width),
                                               round_saturating(e.y * screen_.height));
            },
            [&](const in::MouseDown& e) {
                return facility_->button(e.button, KeyDirection::Press);
            },
            [&](const in::MouseUp& e) {
                return facility_->button(e.button, KeyDirection::Release);
            },
            [&](const in::Scroll& e) { return scroll(e.dx, e.dy); },
            [&](const in::KeyDown& e) -> Result<> {
                const auto key = key_from_code(e.code);
                return key ? press(*key) : Result<>{};
            },
            [&](const in::KeyUp& e) -> Result<> {
                const auto key = key_from_code(e.code);
                return key ? release(*key) : Result<>{};
            },
            [&](const in::Text& e) -> Result<> {
                auto items = text_items(e.text);
                if (!items) {
                    return fail(std::move(items.error()));
                }
                return items->empty() ? Result<>{} : facility_->type_text(*items);
            },
            [&](const in::SetClipboard& e) -> Result<> {
                if (!clipboard_) {
                    logging::warn(logging::TARGET_INJECTOR, "클립보드를 쓸 수 없어 무시합니다");
                    return fail("no clipboard");
                }
                auto done = clipboard_->set_text(e.text);
                if (done) {
                    logging::info(logging::TARGET_INJECTOR, "클립보드에 넣었습니다");
                }
                return done;
            },
        },
        event);
}

// The key is recorded only once the facility has accepted the press, so held_ has no key that
// never went down. Repeated presses add it again.
Result<> Injector::press(const InjectorKey& key) {
    auto sent = facility_->key(key, KeyDirection::Press);
    if (sent) {
        held_.push_back(key);
    }
    return sent;
}

Result<> Injector::release(const InjectorKey& key) {
    auto sent = facility_->key(key, KeyDirection::Release);
    if (sent) {
        // Removes every entry equal to the key, so one release undoes repeated presses. After a
        // failed release the key stays listed and the destructor tries again.
        std::erase(held_, key);
    }
    return sent;
}

// Vertical goes first, and if it fails the horizontal part is not sent. An axis with exactly 0
// makes no call; dy = -2.6 is sent as -3.
Result<> Injector::scroll(double dx, double dy) {
    if (dy != 0) {
        if (auto sent = facility_->wheel(round_saturating(dy), WheelAxis::Vertical); !sent) {
            return sent;
        }
    }
    if (dx != 0) {
        return facility_->wheel(round_saturating(dx), WheelAxis::Horizontal);
    }
    return {};
}

}  // namespace helper::injector
