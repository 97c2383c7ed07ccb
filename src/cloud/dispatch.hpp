// The request handler of the cloud link: one incoming text message carried
// out on the device and answered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/awaitable.hpp>

#include "config/config.hpp"
#include "mcf/device_access.hpp"

namespace norvex::cloud {

// The longest beginning of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string_view cut_logged_payload(std::string_view text, std::size_t limit);

// Handles one incoming text message; the reply text, or nothing (PONG, or a
// text that is not a message). `device` gives the device operations, the
// port listing and detection; `config` the port report's settings.
boost::asio::awaitable<std::optional<std::string>> handle_cloud_message(std::string_view text,
                                                                        const DriverConfig& config,
                                                                        const DeviceAccess& device);
// The same with the driver's own configuration and device.
boost::asio::awaitable<std::optional<std::string>> handle_cloud_message(std::string_view text);

}  // namespace norvex::cloud
