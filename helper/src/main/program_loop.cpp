#include "main/program_loop.h"
#include "net/network_loop.h"

namespace helper {

NetworkLoop program_network_loop() {
    return [](CommandReceiver commands, StatusSender status, runtime::Executor workers) {
        return net::network_loop(std::move(commands), std::move(status), std::move(workers));
    };
}

}  // namespace helper
