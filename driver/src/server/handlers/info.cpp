// GET /check, GET /info and GET /ports.
#include "server/handlers/handlers.hpp"

namespace norvex::server {

// The body has status Ready on success, otherwise status DeviceNotConnected and the failure's
// display text under error.
Task<HttpResponse> check_handler(const HandlerContext& ctx) {
    Result<void> outcome = co_await ctx.device.check();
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

// Failures are answered by driver_error_response rather than as a 200 document; success serializes
// the device info.
Task<HttpResponse> info_handler(const HandlerContext& ctx) {
    Result<DeviceInfo> info = co_await ctx.device.info();
    if (!info.ok()) co_return driver_error_response(std::move(info).error());
    co_return json_response(200, serialize_device_info(std::move(info).value()));
}

// Turns one listed port into JSON: its path and, for a USB port, its manufacturer, pid, product
// and vid; usb is null for any other port. The platform's port report uses it too.
JsonValue serial_port_entry_json(const SerialPortEntry& entry) {
    JsonValue::Object object;
    object.emplace("path", JsonValue(entry.path));
    if (entry.usb) {
        JsonValue::Object usb;
        usb.emplace("manufacturer", JsonValue(entry.usb->manufacturer));
        usb.emplace("pid", JsonValue(entry.usb->pid));
        usb.emplace("product", JsonValue(entry.usb->product));
        usb.emplace("vid", JsonValue(entry.usb->vid));
        object.emplace("usb", JsonValue(std::move(usb)));
    } else {
        object.emplace("usb", JsonValue(nullptr));
    }
    return JsonValue(std::move(object));
}

// A listing failure ends the request through driver_error_response; when no port is detected,
// detected is null.
Task<HttpResponse> ports_handler(const HandlerContext& ctx) {
    auto listed = co_await ctx.device.list_ports();
    if (!listed.ok()) co_return driver_error_response(std::move(listed).error());
    // Detection enumerates on its own, after the listing, never beside it.
    std::optional<std::string> detected = co_await ctx.device.detect_port();

    // Ports appear in the order the listing gave them.
    JsonValue::Array available;
    for (const auto& entry : listed.value()) available.push_back(serial_port_entry_json(entry));
    JsonValue::Object body;
    body.emplace("available", JsonValue(std::move(available)));
    // An empty configured port is reported as null, not as an empty string.
    body.emplace("configured", ctx.config.device_port.empty() ? JsonValue(nullptr) : JsonValue(ctx.config.device_port));
    body.emplace("detected", detected ? JsonValue(*detected) : JsonValue(nullptr));
    // The target ids come straight from the configuration, whatever the listing found.
    body.emplace("target_pid", JsonValue(ctx.config.device_pid));
    body.emplace("target_vid", JsonValue(ctx.config.device_vid));
    co_return json_response(200, JsonValue(std::move(body)));
}

}  // namespace norvex::server
