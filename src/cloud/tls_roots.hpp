// The root certificates that the cloud link trusts: a list carried in the
// program (built from Debian's ca-certificates bundle by
// scripts/gen_tls_roots.py), never the system's store.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <openssl/types.h>

namespace norvex::cloud {

// One certificate in DER form.
using DerCertificate = std::span<const unsigned char>;

// The program's built-in list of public roots.
std::span<const DerCertificate> builtin_tls_roots();

// Adds the certificates to a TLS trust store; the error text when one of
// them cannot be read.
std::optional<std::string> add_trusted_roots(X509_STORE* store, std::span<const DerCertificate> roots);

}  // namespace norvex::cloud
