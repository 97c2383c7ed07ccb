// The root certificates that the cloud link trusts: a list carried in the
// program (built from Debian's ca-certificates bundle by
// scripts/gen_tls_roots.py), never the system's store.
#pragma once

#include <span>
#include <string>

#include <openssl/types.h>

#include "base/result.hpp"

namespace norvex::cloud {

// One certificate in DER form.
using DerCertificate = std::span<const unsigned char>;

// The program's built-in list of public roots.
std::span<const DerCertificate> builtin_tls_roots();

// Adds the certificates to a TLS trust store; the error text when one of
// them cannot be read.
Expected<void, std::string> add_trusted_roots(X509_STORE* store, std::span<const DerCertificate> roots);

}  // namespace norvex::cloud
