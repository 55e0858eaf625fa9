#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace protocol {

enum class Role : std::uint8_t { Agent, Console, Helper };
enum class Button : std::uint8_t { Left, Right, Middle };

std::string_view wire_name(Role role);
std::string_view wire_name(Button button);

// One STUN/TURN server entry of the "ice_servers" message.
struct IceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;

    friend bool operator==(const IceServer&, const IceServer&) = default;
};

// The server's refusal codes, in wire order.
enum class SessionError : std::uint8_t {
    NoSuchCode,
    AlreadyPaired,
    OutOfOrder,
    ConsentRequired,
    Unavailable,
    Unauthorized,
};

std::string_view wire_name(SessionError error);
// The fixed Korean text shown to the person for a refusal.
std::string_view display(SessionError error);

// One remote input action of the agent, tagged by "kind" on the wire.
namespace input {
struct MouseMove {
    double x = 0;  // fraction of the primary screen's width
    double y = 0;  // fraction of the primary screen's height
    friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseDown {
    Button button = Button::Left;
    friend bool operator==(const MouseDown&, const MouseDown&) = default;
};
struct MouseUp {
    Button button = Button::Left;
    friend bool operator==(const MouseUp&, const MouseUp&) = default;
};
struct Scroll {
    double dx = 0;
    double dy = 0;
    friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct KeyDown {
    std::string code;  // web key-code name, e.g. "KeyA"
    friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
    std::string code;
    friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct SetClipboard {
    std::string text;
    friend bool operator==(const SetClipboard&, const SetClipboard&) = default;
};
}  // namespace input

using InputEvent = std::variant<input::MouseMove, input::MouseDown, input::MouseUp, input::Scroll,
                                input::KeyDown, input::KeyUp, input::Text, input::SetClipboard>;

std::string_view wire_name(const InputEvent& event);

}  // namespace protocol
