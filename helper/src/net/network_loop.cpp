#include "net/network_loop.h"

#include <utility>
#include <variant>

#include "net/session.h"

namespace helper::net {

boost::asio::awaitable<void> network_loop(CommandReceiver commands, StatusSender status,
                                          runtime::Executor workers, SessionOptions options) {
    while (auto command = co_await commands.recv()) {
        const auto* connect = std::get_if<ui::Connect>(&*command);
        if (connect == nullptr) {
            continue;  // Stop with no session running
        }
        status.send(ui::Connecting{});
        auto result = co_await run_session(commands, status, connect->code, workers, options);
        if (!result) {
            status.send(ui::Failed{result.error().full_text()});
        }
    }
    status.reset();
    commands.reset();
}

boost::asio::awaitable<void> network_loop(CommandReceiver commands, StatusSender status,
                                          runtime::Executor workers) {
    co_await network_loop(std::move(commands), std::move(status), std::move(workers),
                          SessionOptions{});
}

}  // namespace helper::net
