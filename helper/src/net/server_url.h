#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace helper::net {

// "wss://<host>/ws", the host a build setting (NORV_DEFAULT_SERVER_HOST).
extern const std::string_view DEFAULT_SERVER_URL;

// The signalling server's URL from the value of NORV_SERVER (null when unset): taken
// verbatim, empty included; unset or not valid UTF-8 gives DEFAULT_SERVER_URL.
std::string server_url_from(const char* norv_server);

// NORV_SERVER as UTF-8 text; nothing when unset or not valid Unicode. One per platform.
std::optional<std::string> read_norv_server();

// NORV_SERVER, or DEFAULT_SERVER_URL when that gives nothing.
std::string server_url();

bool is_valid_utf8(std::string_view text);

}  // namespace helper::net
