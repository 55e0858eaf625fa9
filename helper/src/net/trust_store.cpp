#include "net/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

namespace helper::net {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

// Adds every PEM certificate of one file; a file without any adds nothing.
void add_pem_file(X509_STORE* store, const std::filesystem::path& path) {
    // Read through the standard library, which takes wide paths on Windows.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return;
    }
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return;
    }
    for (;;) {
        std::unique_ptr<X509, X509Free> cert(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert) {
            break;
        }
        X509_STORE_add_cert(store, cert.get());
    }
    // The loop ends at the first block that is no certificate; its error is not ours.
    ERR_clear_error();
}

}  // namespace

void load_trust_roots(boost::asio::ssl::context& context) {
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (file == nullptr && dir == nullptr) {
        add_system_roots(context);
        return;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
    if (file != nullptr && *file != '\0') {
        add_pem_file(store, file);
    }
    if (dir != nullptr && *dir != '\0') {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec)) {
                add_pem_file(store, it->path());
            }
        }
    }
}

}  // namespace helper::net
