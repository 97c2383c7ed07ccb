// The driver run of the Windows service: the foreground run's start-up, then
// serving until the service control manager asks the service to stop.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/task.hpp"

#include "config/config.hpp"
#include "host/service_names.hpp"
#include "runtime/stop_channel.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"

namespace norvex {

// The service's three banner lines.
void log_service_banner();

// What the service run builds and serves with; `service_run_parts` gives the
// driver's own (the router of `driver_config`, the HTTP server's serve loop).
struct ServiceRunParts {
    std::function<std::shared_ptr<const http::Router>()> build_router;
    // Serves until the listener is closed; may end by itself, or by an
    // exception (the server's error).
    std::function<Task<void>(std::shared_ptr<http::Listener>, std::shared_ptr<const http::Router>)>
        serve;
};
ServiceRunParts service_run_parts();

// Starts the driver (start-up lines with the loader's `notices`, the cloud
// link in cloud mode, router, bind) and serves while it waits on `stop`, which
// it owns from then on. Completes only after a receive on `stop` has
// completed: at once when the stop comes while serving (the listening socket
// is closed first); after the server's end or a bind failure, once the stop
// comes. Never fails.
Task<void> run_driver_service(StopReceiver stop);
Task<void> run_driver_service(StopReceiver stop, DriverConfig config, ServiceRunParts parts,
                              std::vector<ConfigNotice> notices = {});

}  // namespace norvex
