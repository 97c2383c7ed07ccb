#include "host/driver_run.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/version.hpp"
#include "log/logger.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"
#include "http/server_log.hpp"
#include "cloud/client.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace norvex {

namespace {
constexpr std::string_view kTarget = "norvex_driver";
}  // namespace

void log_banner(std::string_view target, std::string_view edition) {
    // A line of 47 box-drawing double bars above and below.
    std::string rule;
    for (int i = 0; i < 47; ++i) rule += "═";
    log::info(target, "{}", rule);
    log::info(target, "  Norvex Driver  v{}{}", kVersion, edition);
    log::info(target, "{}", rule);
}

void log_banner() { log_banner(kTarget, ""); }

void log_init_lines(std::string_view target, const DriverConfig& config, const std::vector<ConfigNotice>& notices) {
    for (const auto& notice : notices) log::warn(target, "[init] {}", describe(notice));
    std::string suffix = config.device_port.empty() ? std::string(" (détection auto)")
                                                    : fmt::format(" (port fixé : {})", config.device_port);
    log::info(target, "[init] MCF VID:PID = {}:{}{}", config.device_vid, config.device_pid, suffix);
    if (config.mcf_mock) log::warn(target, "[init] MCF_MOCK actif — communications série simulées");
}

Task<void> start_cloud_link(DriverConfig config) {
    if (config.driver_mode != DriverMode::Cloud) co_return;
    auto link = cloud::run_cloud_client();
    // Not on this worker, where the accept loop runs, nor on one that serves
    // connections: parsing a large message must not hold up the local API.
    auto worker = set_worker_apart(co_await boost::asio::this_coro::executor);
    boost::asio::co_spawn(worker, std::move(link), boost::asio::detached);
}

Task<int> run_driver() {
    log::init_logging();
    const DriverConfig& config = driver_config();
    log_banner();
    log_init_lines(kTarget, config, config_notices());

    // Before the router is built and the port bound, so it runs even when
    // the bind fails.
    co_await start_cloud_link(config);

    std::string url = http::base_url(config);
    auto router = http::build_router();
    auto bound = co_await http::bind_listener(http::address_text(config));
    if (!bound.ok()) {
        std::string text = fmt::format("Impossible de démarrer le serveur TCP : {}\n", bound.error().text);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        co_return 1;
    }
    http::log_start_line("norvex_driver::server", url);
    http::log_endpoints(url);
    co_await http::serve(std::move(bound).value(), std::move(router));
    co_return 0;
}

}  // namespace norvex
