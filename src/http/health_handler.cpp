// GET /health: the driver's version, the configured device ids and the time.
#include "base/version.hpp"
#include "http/handlers.hpp"

namespace norvex::http {

HttpResponse health_handler(const HandlerContext& ctx) {
    // The most requested answer: written straight as text (members in name
    // order, as a JSON object is written) rather than through a value tree.
    std::string body;
    body.reserve(192);
    body += R"({"device":{"pid":)";
    append_json_string(body, ctx.config->device_pid);
    body += R"(,"vid":)";
    append_json_string(body, ctx.config->device_vid);
    body += R"(},"mock":)";
    body += ctx.config->mcf_mock ? "true" : "false";
    // The time's digits and signs need no escape.
    body += R"(,"status":"ok","timestamp":")";
    append_rfc3339_utc(body, ctx.device->now());
    body += R"(","version":)";
    append_json_string(body, kVersion);
    body += '}';
    return json_response(200, std::move(body));
}

}  // namespace norvex::http
