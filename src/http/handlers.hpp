// The route handlers: /health (health_handler.cpp), the device queries
// (device_handlers.cpp) and the invoice endpoint with its checks
// (bill_handler.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "invoice/records.hpp"
#include "http/handler_context.hpp"
#include "http/message.hpp"
#include "http/responses.hpp"
#include "runtime/task.hpp"

namespace norvex::http {

// Answers at once: no device operation.
HttpResponse health_handler(const HandlerContext& ctx);
Task<HttpResponse> check_handler(HandlerContext ctx);
Task<HttpResponse> info_handler(HandlerContext ctx);
Task<HttpResponse> ports_handler(HandlerContext ctx);

// POST /bill once its body has been read as a BillInput.
Task<HttpResponse> bill_handler(HandlerContext ctx, BillInput input);

// The request body reader in front of bill_handler: content type, size limit,
// then the JSON reader; a refusal is a plain-text answer.
inline constexpr std::size_t BILL_BODY_LIMIT = 2 * 1024 * 1024;
bool is_json_content_type(const std::string* value);
// The request must outlive the task.
Task<HttpResponse> bill_endpoint(HandlerContext ctx, const HttpRequest& request);

}  // namespace norvex::http
