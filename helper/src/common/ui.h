#pragma once

// What the window and the network side tell each other.

#include <string>
#include <variant>

#include "common/channel.h"
#include "protocol/support_code.h"

namespace helper {

namespace ui {
struct Connect {
    protocol::SupportCode code;
};
struct Stop {};

struct Idle {};
struct Connecting {};
struct Sharing {};
struct Ended {};
struct Failed {
    std::string text;  // the session error's whole chain
};
}  // namespace ui

using UiCommand = std::variant<ui::Connect, ui::Stop>;
using UiState = std::variant<ui::Idle, ui::Connecting, ui::Sharing, ui::Ended, ui::Failed>;

// Window -> network side, unbounded.
using CommandSender = Sender<UiCommand>;
using CommandReceiver = Receiver<UiCommand>;
// Network side -> window, unbounded; the window takes every waiting state when it draws.
using StatusSender = Sender<UiState>;
using StatusReceiver = Receiver<UiState>;

}  // namespace helper
