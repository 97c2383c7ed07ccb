// The request handler of the cloud link: one incoming text message carried
// out on the device and answered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "mcf/device_access.hpp"
#include "runtime/task.hpp"

namespace norvex::cloud {

// The longest beginning of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string_view cut_logged_payload(std::string_view text, std::size_t limit);

// What the handler of a message reaches: the device operations, the port
// listing and detection, and the settings that the port report shows. Taken
// by value, so that a handler kept waiting never refers to its caller's state.
struct MessageContext {
    DriverConfig config;
    DeviceAccess device;
};

// Handles one incoming text message; the reply text, or nothing (PONG, or a
// text that is not a message).
Task<std::optional<std::string>> handle_cloud_message(std::string text, MessageContext context);
// The same with the driver's own configuration and device.
Task<std::optional<std::string>> handle_cloud_message(std::string text);

}  // namespace norvex::cloud
