// The trusted roots on Linux: the system's certificate store.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "cloud/connection.hpp"

namespace norvex::cloud {

std::optional<std::string> load_system_roots(void* ssl_ctx) {
    if (SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return std::string("cannot load the system root certificates: ") + text;
    }
    return std::nullopt;
}

}  // namespace norvex::cloud
