// The request-log layer: one INFO line per answered request.
#pragma once

#include <chrono>
#include <functional>

#include "http/message.hpp"
#include "runtime/task.hpp"

namespace norvex::http {

// The rest of the chain, as a layer sees it.
using Next = std::function<Task<HttpResponse>(HttpRequest)>;

// One INFO "[http] {} {} → {} ({}ms)" line per answered request (none for a
// request its connection abandoned); the answer passes unchanged.
Task<HttpResponse> log_requests(HttpRequest request, Next next);

// Elapsed whole milliseconds, truncated; 0 when `end` reads earlier than `start`.
long long elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);

}  // namespace norvex::http
