/*
 * Reads NORV_SERVER with getenv and returns a copy, since the pointer belongs to the environment.
 */
#include <cstdlib>

#include "net/server_url.h"

namespace helper::net {

std::optional<std::string> read_norv_server() {
    const char* value = std::getenv("NORV_SERVER");
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace helper::net
