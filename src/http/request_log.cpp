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
    std::string method = request.method;
    std::string path = target_path(request.target);
    log::SpanContext span = request.span;
    auto abandoned = request.abandoned;
    auto start = std::chrono::steady_clock::now();
    HttpResponse response = co_await next(std::move(request));
    if (is_abandoned(abandoned)) co_return response;
    long long ms = elapsed_ms(start, std::chrono::steady_clock::now());
    if (record_wanted(log::Level::Info, kServerTarget))
        emit_record_in(span, log::Level::Info, kServerTarget,
                       fmt::format(FMT_COMPILE("[http] {} {} → {} ({}ms)"), method, path, response.status, ms));
    co_return response;
}

}  // namespace norvex::http
