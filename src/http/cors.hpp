// The CORS policy of the configured origins, and the headers it adds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace norvex::http {

class CorsPolicy {
public:
    // Any origin when the list is empty or holds "*"; entries that a header
    // value cannot hold are passed over.
    static CorsPolicy from(const std::vector<std::string>& configured);

    // The access-control-allow-origin value for this request, if any.
    std::optional<std::string> allow_origin(const HttpRequest& request) const;

    // The answer to a preflight (OPTIONS on any path).
    static HttpResponse preflight(const std::optional<std::string>& origin);
    // The headers every other answer gets.
    static void add_headers(HttpResponse& response, const std::optional<std::string>& origin);

private:
    bool any_origin_ = true;
    std::vector<std::string> origins_;
};

}  // namespace norvex::http
