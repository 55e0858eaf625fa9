/*
 * Maps protocol enums and input events to text: wire_name gives the fixed protocol names, display
 * a Korean sentence for a person. These are plain lookups of string literals, so the returned
 * views stay valid for the whole run. The tables in server_message.cpp repeat the wire spellings,
 * and both places have to change together.
 */
#include "protocol/records.h"

namespace protocol {

// The switch has no default, so compilers can warn about a forgotten enumerator. The final return
// covers values outside the enumerators, which a cast can produce.
std::string_view wire_name(Role role) {
    switch (role) {
        case Role::Agent:
            return "agent";
        case Role::Console:
            return "console";
        case Role::Helper:
            return "helper";
    }
    return "agent";
}

std::string_view wire_name(Button button) {
    switch (button) {
        case Button::Left:
            return "left";
        case Button::Right:
            return "right";
        case Button::Middle:
            return "middle";
    }
    return "left";
}

std::string_view wire_name(SessionError error) {
    switch (error) {
        case SessionError::NoSuchCode:
            return "no_such_code";
        case SessionError::AlreadyPaired:
            return "already_paired";
        case SessionError::OutOfOrder:
            return "out_of_order";
        case SessionError::ConsentRequired:
            return "consent_required";
        case SessionError::Unavailable:
            return "unavailable";
        case SessionError::Unauthorized:
            return "unauthorized";
    }
    return "no_such_code";
}

// Unlike wire_name, a value outside the enumerators gives an empty text here, not the first
// entry's wording.
std::string_view display(SessionError error) {
    switch (error) {
        case SessionError::NoSuchCode:
            return "그런 지원 코드가 없습니다. 고객에게 다시 확인해 주세요";
        case SessionError::AlreadyPaired:
            return "이미 다른 상담원이 접속해 있는 세션입니다";
        case SessionError::OutOfOrder:
            return "잘못된 순서의 요청입니다";
        case SessionError::ConsentRequired:
            return "고객이 아직 동의하지 않았습니다";
        case SessionError::Unavailable:
            return "지금은 새 세션을 열 수 없습니다. 잠시 후 다시 시도해 주세요";
        case SessionError::Unauthorized:
            return "상담원 비밀번호가 올바르지 않습니다";
    }
    return "";
}

namespace {
// One overload per event type for std::visit. A new alternative in InputEvent does not compile
// until it has an overload here.
struct InputEventName {
    std::string_view operator()(const input::MouseMove&) const { return "mouse_move"; }
    std::string_view operator()(const input::MouseDown&) const { return "mouse_down"; }
    std::string_view operator()(const input::MouseUp&) const { return "mouse_up"; }
    std::string_view operator()(const input::Scroll&) const { return "scroll"; }
    std::string_view operator()(const input::KeyDown&) const { return "key_down"; }
    std::string_view operator()(const input::KeyUp&) const { return "key_up"; }
    std::string_view operator()(const input::Text&) const { return "text"; }
    std::string_view operator()(const input::SetClipboard&) const { return "set_clipboard"; }
};
}  // namespace

std::string_view wire_name(const InputEvent& event) {
    return std::visit(InputEventName{}, event);
}

}  // namespace protocol
