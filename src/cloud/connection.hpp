// One connection to the cloud platform, from the upgrade request to its end.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/awaitable.hpp>

namespace norvex::cloud {

// What a connection needs besides the URL and the key. The defaults are the
// product's; tests put their own in.
struct ConnectionOptions {
    // Fills the TLS trust store with the root certificates to accept. Gives
    // an error text when it cannot. Default: the system's root store.
    std::function<std::optional<std::string>(void* ssl_ctx)> load_roots;
    // The longest wait for each stage of the opening: the TCP connection and
    // TLS together, then the WebSocket upgrade. A peer that accepts the TCP
    // connection and then stays silent must not hold the link for ever.
    std::chrono::steady_clock::duration open_timeout = std::chrono::seconds(30);
    // The keep-alive period.
    std::chrono::steady_clock::duration ping_interval = std::chrono::seconds(30);
    // Handles one incoming text message (default: handle_cloud_message).
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::string)> handle;
};

// The system's root certificates added to the SSL_CTX's store.
std::optional<std::string> load_system_roots(void* ssl_ctx);

// One connection, from the upgrade request to its end: nothing for a clean
// end, else the error text.
boost::asio::awaitable<std::optional<std::string>> connect_and_serve(std::string_view url, std::string_view api_key,
                                                                     const ConnectionOptions& options = {});

}  // namespace norvex::cloud
