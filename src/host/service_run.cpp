#include "host/service_run.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/result.hpp"
#include "host/driver_run.hpp"
#include "http/server_log.hpp"
#include "log/logger.hpp"

namespace norvex {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "norvex_driver::service";

// What the serving and the stop wait report to the run, from whichever
// worker thread they finish on.
struct Race {
    std::mutex mutex;
    bool stopped = false;
    bool server_ended = false;
    Expected<void, std::string> server_end;  // how serving ended, once server_ended
    StopSender wake_sender;
    StopReceiver wake;

    Race() {
        auto [sender, receiver] = make_stop_channel();
        wake_sender = std::move(sender);
        wake = std::move(receiver);
    }
    void mark(bool Race::*flag) {
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
        }
        wake_sender.send();
    }
};

std::string error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Shares the receiver with the run, so neither outlives it.
Task<void> wait_for_stop(std::shared_ptr<StopReceiver> stop) { co_await stop->receive(); }

// Which of two things that are both ready is looked at first.
bool coin() {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return (engine() & 1) != 0;
}

}  // namespace

void log_service_banner() {
    log_banner(kTarget, "  (Windows Service)");
}

ServiceRunParts service_run_parts() {
    ServiceRunParts parts;
    parts.build_router = [] { return http::build_router(); };
    parts.serve = [](std::shared_ptr<http::Listener> listener, std::shared_ptr<const http::Router> router) {
        return http::serve(std::move(listener), std::move(router));
    };
    return parts;
}

Task<void> run_driver_service(StopReceiver stop) {
    // Named first: see spawn_blocking.
    ServiceRunParts parts = service_run_parts();
    co_await run_driver_service(std::move(stop), driver_config(), std::move(parts), config_notices());
}

Task<void> run_driver_service(StopReceiver stop, DriverConfig config, ServiceRunParts parts,
                              std::vector<ConfigNotice> notices) {
    log_init_lines(kTarget, config, notices);

    // Before the router is built and the port bound; it keeps running until
    // the runtime is shut down, also when the bind fails.
    co_await start_cloud_link(config);

    const std::string address = http::address_text(config);
    auto router = parts.build_router();
    auto bound = co_await http::bind_listener(address);
    if (!bound.ok()) {
        // Not fatal: the service stays running without the local API until
        // it is stopped.
        log::error(kTarget, "[server] Impossible de démarrer le serveur TCP : {}", bound.error().text);
        co_await stop.receive();
        log::info(kTarget, "[service] Signal d'arrêt reçu");
        co_return;
    }
    auto listener = std::make_shared<http::Listener>(std::move(bound).value());
    http::log_start_line(kTarget, "http://" + address);

    // Serve and wait for the stop at the same time.
    auto executor = co_await asio::this_coro::executor;
    auto race = std::make_shared<Race>();
    auto on_stop = [race](std::exception_ptr) { race->mark(&Race::stopped); };
    asio::co_spawn(executor, wait_for_stop(std::make_shared<StopReceiver>(std::move(stop))), std::move(on_stop));
    auto on_server_end = [race](std::exception_ptr error) {
        if (error) {
            std::lock_guard lock(race->mutex);
            race->server_end = error_text(error);
        }
        race->mark(&Race::server_ended);
    };
    asio::co_spawn(executor, parts.serve(listener, std::move(router)), std::move(on_server_end));

    bool server_handled = false;
    for (;;) {
        co_await race->wake.receive();
        bool stopped = false, ended = false;
        Expected<void, std::string> server_end;
        {
            std::lock_guard lock(race->mutex);
            stopped = race->stopped;
            ended = race->server_ended;
            server_end = race->server_end;
        }
        if (stopped && !server_handled) {
            // Both ready: neither is favoured.
            const bool server_first = ended && coin();
            if (!server_first) {
                // Stop serving: closing the listening socket ends the accept
                // loop; connections already accepted go on until the runtime
                // shuts down.
                listener->close();
                while (!ended) {
                    co_await race->wake.receive();
                    std::lock_guard lock(race->mutex);
                    ended = race->server_ended;
                }
                log::info(kTarget, "[service] Signal d'arrêt reçu du SCM");
                co_return;
            }
        }
        if (ended && !server_handled) {
            server_handled = true;
            if (!server_end.ok()) log::error(kTarget, "[server] Erreur serveur : {}", server_end.error());
            log::info(kTarget, "[server] Arrêt du driver MCF");
        }
        // After the server's end, the stop ends the run without a record.
        if (stopped) co_return;
    }
}

}  // namespace norvex
