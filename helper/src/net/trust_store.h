#pragma once

#include <boost/asio/ssl/context.hpp>

namespace helper::net {

// Trust roots for the WebSocket's TLS: the PEM certificates that SSL_CERT_FILE and
// SSL_CERT_DIR name when either is set (every PEM file in the directory, hashed names or
// not), otherwise the operating system's root store.
void load_trust_roots(boost::asio::ssl::context& context);

// The operating system's root certificates; one implementation per platform.
void add_system_roots(boost::asio::ssl::context& context);

}  // namespace helper::net
