// GET /check, GET /info and GET /ports.
#include "http/handlers.hpp"
#include "mcf/device_reports.hpp"

namespace norvex::http {

Task<HttpResponse> check_handler(HandlerContext ctx) {
    Result<void> outcome = co_await ctx.device->check();
    JsonValue::Object body;
    if (outcome.ok()) {
        body.emplace("status", JsonValue("Ready"));
    } else {
        // Every failure is a 200 document: the display text tells the cases apart.
        body.emplace("error", JsonValue(driver_error_message(outcome.error())));
        body.emplace("status", JsonValue("DeviceNotConnected"));
    }
    co_return json_response(200, JsonValue(std::move(body)));
}

Task<HttpResponse> info_handler(HandlerContext ctx) {
    Result<DeviceInfo> info = co_await ctx.device->info();
    if (!info.ok()) co_return driver_error_response(std::move(info).error());
    co_return json_response(200, serialize_device_info(std::move(info).value()));
}

Task<HttpResponse> ports_handler(HandlerContext ctx) {
    auto listed = co_await ctx.device->list_ports();
    if (!listed.ok()) co_return driver_error_response(std::move(listed).error());
    // Detection enumerates on its own, after the listing, never beside it.
    std::optional<std::string> detected = co_await ctx.device->detect_port();

    co_return json_response(200, port_report(*ctx.config, detected, listed.value()));
}

}  // namespace norvex::http
