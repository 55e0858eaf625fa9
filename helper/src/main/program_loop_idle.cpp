#include <optional>

#include "main/program_loop.h"

namespace helper {
namespace {

// Used only while the build has no signalling session: takes the window's commands and
// answers none of them.
boost::asio::awaitable<void> idle_loop(CommandReceiver commands, StatusSender) {
    while (co_await commands.recv()) {
    }
}

}  // namespace

NetworkLoop program_network_loop() {
    return idle_loop;
}

}  // namespace helper
