// The CORS layer's policy: which origin is allowed, and the headers of a
// preflight and of every other answer.
#include "http/cors.hpp"

#include "base/unicode_text.hpp"

namespace norvex::http {

namespace {

// Sent with every preflight and every other answer, so that a cache keeps answers apart by the
// request's origin and its requested method and headers.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

}  // namespace

CorsPolicy CorsPolicy::from(const std::vector<std::string>& configured) {
    CorsPolicy policy;
    if (configured.empty()) return policy;
    // Only a non-empty list restricts origins. If every entry is skipped, the list stays empty and
    // no origin is allowed.
    policy.any_origin_ = false;
    for (const auto& entry : configured) {
        if (text::has_header_control(entry)) continue;
        // The first "*" wins over everything else: {"a", "*"} gives any origin, and "a" is
        // dropped.
        if (entry == "*") {
            policy.any_origin_ = true;
            policy.origins_.clear();
            return policy;
        }
        policy.origins_.push_back(entry);
    }
    return policy;
}

std::optional<std::string> CorsPolicy::allow_origin(const HttpRequest& request) const {
    if (any_origin_) return std::string("*");
    const std::string* origin = request.header("origin");
    if (!origin) return std::nullopt;
    // The comparison is exact and case-sensitive, and a request without an origin header gets
    // nothing.
    for (const auto& allowed : origins_)
        if (*origin == allowed) return allowed;
    return std::nullopt;
}

HttpResponse CorsPolicy::preflight(const std::optional<std::string>& origin) {
    HttpResponse preflight{200, {}, {}};
    // With no origin, the preflight still answers 200 but without an allow-origin header.
    if (origin) preflight.headers.emplace_back("access-control-allow-origin", *origin);
    preflight.headers.emplace_back("vary", std::string(kVary));
    preflight.headers.emplace_back("access-control-allow-methods", "*");
    preflight.headers.emplace_back("access-control-allow-headers", "*");
    return preflight;
}

void CorsPolicy::add_headers(HttpResponse& response, const std::optional<std::string>& origin) {
    if (origin) response.headers.emplace_back("access-control-allow-origin", *origin);
    response.headers.emplace_back("vary", std::string(kVary));
}

}  // namespace norvex::http
