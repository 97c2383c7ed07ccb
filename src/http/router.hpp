// The whole API: the routes and the layers around them (trace, request log,
// CORS), built once and then shared read-only by every connection.
#pragma once

#include <memory>
#include <optional>

#include "config/config.hpp"
#include "http/message.hpp"
#include "mcf/device_access.hpp"
#include "runtime/task.hpp"

namespace norvex::http {

class Router {
public:
    Router(DriverConfig config, DeviceAccess device);
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;
    ~Router();

    // Runs one request through the trace, request-log and CORS layers to its
    // route (or the 404/405 answer). A handler's exception passes through: the
    // connection logs it and ends, the other connections go on.
    Task<HttpResponse> handle(HttpRequest request) const;

    // The same as plain calls, for a request whose answer is ready at once
    // (no coroutine, and the request stays the caller's); nothing, and
    // nothing done, for a request that waits on the device or the blocking
    // pool. Only such a request is worth watching for a client that leaves
    // before its answer: it goes to `handle`.
    std::optional<HttpResponse> handle_now(HttpRequest& request) const;

    // Whether the route that this request head reaches reads its body; a body
    // nobody reads is not received (the connection is closed after the answer).
    bool reads_body(const HttpRequest& head) const;

private:
    struct Impl;
    // Shared with the tasks of the requests under way, so that a task made by
    // handle() stays whole even when it outlives the Router.
    std::shared_ptr<const Impl> impl_;
};

// The driver's router: configuration from `driver_config`, the real device.
std::shared_ptr<const Router> build_router();
std::shared_ptr<const Router> build_router(const DriverConfig& config, DeviceAccess device);

}  // namespace norvex::http
