// Filling a TLS trust store from a list of DER certificates.
#include "cloud/tls_roots.hpp"

#include <openssl/x509.h>

namespace norvex::cloud {

// Stops at the first certificate that fails. Those before it stay in the store, and the error
// names the failing index.
Expected<void, std::string> add_trusted_roots(X509_STORE* store, std::span<const DerCertificate> roots) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const unsigned char* der = roots[i].data();
        X509* cert = d2i_X509(nullptr, &der, static_cast<long>(roots[i].size()));
        // d2i_X509 moves der past what it read. A span with bytes left after its certificate is
        // refused too, as is one that does not read.
        if (!cert || der != roots[i].data() + roots[i].size()) {
            X509_free(cert);
            return "invalid root certificate " + std::to_string(i);
        }
        int added = X509_STORE_add_cert(store, cert);
        // The store keeps its own reference to a certificate it takes, so the local one is freed
        // either way.
        X509_free(cert);
        if (added != 1) return "cannot add root certificate " + std::to_string(i);
    }
    return {};
}

}  // namespace norvex::cloud
