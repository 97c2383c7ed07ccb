// The request-log layer: one INFO line per answered request.
#pragma once

#include <chrono>
#include <functional>

#include "http/message.hpp"
#include "runtime/task.hpp"

namespace norvex::http {

// The rest of the chain, as a layer sees it; the request is the caller's.
using Next = std::function<Task<HttpResponse>(const HttpRequest&)>;

// One INFO "[http] {} {} → {} ({}ms)" line per answered request (none for a
// request its connection abandoned); the answer passes unchanged.
Task<HttpResponse> log_requests(HttpRequest request, Next next);

// The same layer as a plain call, for inner layers that answer at once: the
// line of `request` and its answer, timed from `start`.
void log_request_line(const HttpRequest& request, const HttpResponse& response,
                      std::chrono::steady_clock::time_point start);

// Elapsed whole milliseconds, truncated; 0 when `end` reads earlier than `start`.
long long elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);

}  // namespace norvex::http
