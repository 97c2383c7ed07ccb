// The local HTTP API: the router with its layers (trace, request log, CORS),
// the /health handler, and the listener bind, start lines and serve loop of
// the driver runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/awaitable.hpp>

#include "config/config.hpp"
#include "mcf/certify_invoice.hpp"
#include "mcf/device_status.hpp"
#include "mcf/link.hpp"
#include "base/driver_error.hpp"
#include "json/value.hpp"
#include "mcf/device_access.hpp"
#include "log/logger.hpp"
#include "base/result.hpp"
#include "http/message.hpp"

namespace norvex::http {

// What every handler is given.
struct HandlerContext {
    const DriverConfig& config;
    const DeviceAccess& device;
};

using Next = std::function<Task<HttpResponse>(HttpRequest)>;

// The whole API, built once and then shared read-only by every connection.
class Router {
public:
    Router(DriverConfig config, DeviceAccess device);
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;
    ~Router();

    // Runs one request through the trace, request-log and CORS layers to its
    // route (or the 404/405 answer). Never fails.
    Task<HttpResponse> handle(HttpRequest request) const;

    // Whether the route that this request head reaches reads its body; a body
    // nobody reads is not received (the connection is closed after the answer).
    bool reads_body(const HttpRequest& head) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The driver's router: configuration from `driver_config`, the real device.
std::shared_ptr<const Router> build_router();
std::shared_ptr<const Router> build_router(const DriverConfig& config, DeviceAccess device);

// The request-log middleware: one INFO "[http] {} {} → {} ({}ms)" line per
// answered request; the answer passes unchanged.
Task<HttpResponse> log_requests(HttpRequest request, const Next& next);

// Elapsed whole milliseconds, truncated; 0 when `end` reads earlier than `start`.
long long elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);

// The error answer of a handler: the kind's status and {"code","message"}.
HttpResponse driver_error_response(DriverError error);

// An answer with a compact JSON body and content-type application/json.
HttpResponse json_response(unsigned status, const JsonValue& body);

// RFC 3339 in UTC with a fraction of 0, 3, 6 or 9 digits and "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

Task<HttpResponse> health_handler(const HandlerContext& ctx);

// ---- the server's log records ----------------------------------------------

// Where the server's records go: the process logger (through its filter) by
// default; tests put a capture in its place, which receives every record
// (an empty function puts the process logger back).
using LogSink = std::function<void(log::Level level, std::string_view target, std::string_view message,
                                   const log::Fields& fields)>;
void set_log_sink(LogSink sink);

// ---- bind and serve ------------------------------------------------------------

// One bound, listening TCP socket.
class Listener {
public:
    struct Impl;
    explicit Listener(std::unique_ptr<Impl> impl);
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();
    unsigned short local_port() const;
    // Closes the listening socket (from any thread): a `serve` on it returns.
    void close();
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

struct BindError {
    std::string text;
};

// Resolves "host:port" (a literal socket address as it is, any other host
// through the system resolver on the blocking pool) and binds the first
// address that binds, listening with a backlog of 128.
Task<std::variant<Listener, BindError>> bind_listener(std::string address);

// "http://{host}:{port}" as configured.
std::string base_url(const DriverConfig& config);
// "{host}:{port}" as configured: what is resolved and bound.
std::string address_text(const DriverConfig& config);

// "[server] Driver MCF démarré → {}".
void log_start_line(std::string_view target, std::string_view url);
// "[server] Endpoints :" and the five route lines.
void log_endpoints(std::string_view base);

// Accepts connections, one task per connection, spread over the workers of
// the calling task's runtime (on the calling task's executor outside a
// runtime), until the listener is closed; connections already accepted go on.
Task<void> serve(Listener listener, std::shared_ptr<const Router> router);
// The same on a listener that the caller keeps, to close it when it must stop.
Task<void> serve(std::shared_ptr<Listener> listener, std::shared_ptr<const Router> router);

}  // namespace norvex::http
