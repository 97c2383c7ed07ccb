// One connection to the cloud platform, from the upgrade request to its end.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "cloud/tls_roots.hpp"
#include "runtime/task.hpp"

namespace norvex::cloud {

// What a connection needs besides the URL and the key. The defaults are the
// product's; tests put their own in.
struct ConnectionOptions {
    // The root certificates that a wss server's chain must lead to; nothing
    // else is trusted. The program passes its built-in list.
    std::span<const DerCertificate> trusted_roots = builtin_tls_roots();
    // The longest wait for each stage of the opening: the TCP connection and
    // TLS together, then the WebSocket upgrade. A peer that accepts the TCP
    // connection and then stays silent must not hold the link for ever.
    std::chrono::steady_clock::duration open_timeout = std::chrono::seconds(30);
    // The keep-alive period.
    std::chrono::steady_clock::duration ping_interval = std::chrono::seconds(30);
    // The longest time a frame of ours (a reply, a PING, a pong, the answer
    // to a close frame) may be held without any of its bytes going out. A
    // platform that stops reading must not hold the link for ever; one that
    // reads slowly still gets a large reply whole.
    std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(30);
    // Handles one incoming text message (default: handle_cloud_message).
    std::function<Task<std::optional<std::string>>(std::string)> handle;
};

// How a connection ended: success for a clean end, else the error text.
using ConnectionEnd = Expected<void, std::string>;

// One connection, from the upgrade request to its end. The task owns its
// arguments: it may be stored and run after the caller's values are gone.
Task<ConnectionEnd> connect_and_serve(std::string url, std::string api_key, ConnectionOptions options = {});

}  // namespace norvex::cloud
