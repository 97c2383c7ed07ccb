// The trusted roots on Windows: the system's ROOT certificate store. OpenSSL's
// own default locations are never used here: in this build they name folders
// that any user could create.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "cloud/connection.hpp"

namespace norvex::cloud {

std::optional<std::string> load_system_roots(void* ssl_ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
    if (!system) return "cannot open the system ROOT certificate store (error " + std::to_string(GetLastError()) + ")";
    int added = 0;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(system, cert)) != nullptr) {
        const unsigned char* der = cert->pbCertEncoded;
        X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        if (!x) continue;
        if (X509_STORE_add_cert(store, x) == 1) ++added;
        X509_free(x);
    }
    CertCloseStore(system, 0);
    (void)added;  // an empty store is not an error: no peer will verify
    return std::nullopt;
}

}  // namespace norvex::cloud
