#include <openssl/err.h>

#include "net/trust_store.h"

namespace helper::net {

// OpenSSL's configured default locations (on Debian /etc/ssl/certs); its own reading of
// SSL_CERT_FILE and SSL_CERT_DIR does not apply, since those are handled before this.
void add_system_roots(boost::asio::ssl::context& context) {
    SSL_CTX_set_default_verify_paths(context.native_handle());
    ERR_clear_error();
}

}  // namespace helper::net
