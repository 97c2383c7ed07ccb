// Requests and answers as the router sees them, free of any socket: the
// connection code fills an HttpRequest from the wire and writes the
// HttpResponse back; tests call the router with these directly.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/logger.hpp"

namespace norvex::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive comparison of header names (ASCII).
bool header_name_equals(std::string_view a, std::string_view b);

// The first value of a header, or null.
const std::string* find_header(const HeaderList& headers, std::string_view name);

// Why a body could not be received whole.
struct BodyFault {
    bool too_large = false;  // over the size limit
    std::string text;        // the transport's error text otherwise
};

struct HttpRequest {
    std::string method;  // as sent: "GET", "POST", "OPTIONS", ...
    std::string target;  // the request target, query included
    unsigned version = 11;  // 10 or 11
    HeaderList headers;
    std::string body;
    std::optional<BodyFault> body_fault;
    // The request's trace span, set by the router's outermost layer; records
    // of the layers are written inside it.
    log::SpanContext span;
    // Set by the connection when the client leaves before the answer is
    // ready: such a request is not logged. Null outside a connection.
    std::shared_ptr<const std::atomic<bool>> abandoned;

    const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

// Whether the connection has given up on this request.
inline bool is_abandoned(const std::shared_ptr<const std::atomic<bool>>& flag) { return flag && flag->load(); }

struct HttpResponse {
    unsigned status = 200;
    HeaderList headers;
    std::string body;

    const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

// "OK", "Not Found", "Service Unavailable", ...; empty for an unknown code.
std::string_view reason_phrase(unsigned status);

// The path of a request target without its query: "/info" for "/info?x=1",
// "/" for an absolute target without a path, empty for an authority target.
std::string target_path(std::string_view target);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point time);

// RFC 3339 in UTC with a fraction of 0, 3, 6 or 9 digits and "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);
// The same text appended to `out`.
void append_rfc3339_utc(std::string& out, std::chrono::system_clock::time_point time);

}  // namespace norvex::http
