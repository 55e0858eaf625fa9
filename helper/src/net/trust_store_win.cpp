// Winsock before windows.h (Asio requires it), windows.h before wincrypt.h (which needs its
// types), and wincrypt.h before OpenSSL's headers, which undo wincrypt.h's clashing macro
// names on Windows.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/trust_store.h"

namespace helper::net {
namespace {

struct StoreClose {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};

// Within its validity period and usable for server authentication (a certificate without
// enhanced key usage is good for every use).
bool valid_for_server_auth(PCCERT_CONTEXT cert) {
    if (CertVerifyTimeValidity(nullptr, cert->pCertInfo) != 0) {
        return false;
    }
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size)) {
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    }
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) {
        return false;
    }
    if (usage->cUsageIdentifier == 0) {
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The current user's root certificates (which include the machine's).
void add_system_roots(boost::asio::ssl::context& context) {
    std::unique_ptr<void, StoreClose> store(CertOpenSystemStoreW(0, L"ROOT"));
    if (!store) {
        return;
    }
    X509_STORE* roots = SSL_CTX_get_cert_store(context.native_handle());
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store.get(), cert)) {
        if (!valid_for_server_auth(cert)) {
            continue;
        }
        const unsigned char* der = cert->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        if (x509 != nullptr) {
            X509_STORE_add_cert(roots, x509);
            X509_free(x509);
        }
    }
    ERR_clear_error();
}

}  // namespace helper::net
