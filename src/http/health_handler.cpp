// GET /health: the driver's version, the configured device ids and the time.
#include "base/version.hpp"
#include "http/handlers.hpp"

namespace norvex::http {

Task<HttpResponse> health_handler(const HandlerContext& ctx) {
    JsonValue::Object device;
    device.emplace("pid", JsonValue(ctx.config.device_pid));
    device.emplace("vid", JsonValue(ctx.config.device_vid));
    JsonValue::Object body;
    body.emplace("device", JsonValue(std::move(device)));
    body.emplace("mock", JsonValue(ctx.config.mcf_mock));
    body.emplace("status", JsonValue("ok"));
    body.emplace("timestamp", JsonValue(rfc3339_utc(ctx.device.now())));
    body.emplace("version", JsonValue(std::string(kVersion)));
    co_return json_response(200, JsonValue(std::move(body)));
}

}  // namespace norvex::http
