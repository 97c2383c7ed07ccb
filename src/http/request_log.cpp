// The request line of each answered request, with its path and duration.
#include "http/request_log.hpp"

#include <fmt/compile.h>

#include "http/server_log.hpp"

namespace norvex::http {

long long elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    if (end < start) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

Task<HttpResponse> log_requests(HttpRequest request, Next next) {
    auto start = std::chrono::steady_clock::now();
    HttpResponse response = co_await next(request);
    log_request_line(request, response, start);
    co_return response;
}

void log_request_line(const HttpRequest& request, const HttpResponse& response,
                      std::chrono::steady_clock::time_point start) {
    if (is_abandoned(request.abandoned)) return;
    long long ms = elapsed_ms(start, std::chrono::steady_clock::now());
    if (!record_wanted(log::Level::Info, kServerTarget)) return;
    // Formatted on the stack: a line that fits the buffer's inline room (500
    // bytes) costs no allocation of its own; a longer one, from a long path,
    // spills to the heap.
    fmt::memory_buffer message;
    fmt::format_to(std::back_inserter(message), FMT_COMPILE("[http] {} {} → {} ({}ms)"), request.method,
                   target_path(request.target), response.status, ms);
    emit_record_in(request.span, log::Level::Info, kServerTarget, std::string_view(message.data(), message.size()));
}

}  // namespace norvex::http
