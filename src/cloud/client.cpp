// The cloud client task: one connection after another, with the back-off.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config/config.hpp"
#include "log/logger.hpp"
#include "cloud/client.hpp"
#include "cloud/log_target.hpp"
#include "cloud/url.hpp"

namespace norvex::cloud {

namespace net = boost::asio;

// A clean end restores the initial state: the next failure again waits 1 s as attempt 1.
std::chrono::seconds Backoff::after_clean_end() {
    log::info(kTarget, "[wss] Connexion fermée. Reconnexion dans 1s…");
    delay_ = 1;
    attempts_ = 0;
    return std::chrono::seconds(1);
}

std::chrono::seconds Backoff::after_failure(const std::string& error) {
    ++attempts_;
    // Failures in a row wait 1, 2, 4, 8, 16 and 32 s for attempts 1 to 6; from the seventh on,
    // each waits 300 s until a clean end resets the count.
    if (attempts_ <= 6) {
        log::warn(kTarget, "[wss] Connexion perdue : {}. Reconnexion dans {}s… (tentative {})", error, delay_,
                  attempts_);
        auto wait = std::chrono::seconds(delay_);
        delay_ = std::min<std::uint64_t>(delay_ * 2, 60);
        return wait;
    }
    log::warn(kTarget,
              "[wss] Serveur injoignable ({} tentatives) — nouvelle tentative dans 5 min. Cause : {}",
              attempts_, error);
    return std::chrono::seconds(300);
}

Task<void> run_cloud_client(std::string url, std::string api_key, ConnectionOptions options) {
    // An empty URL or key ends the task at once with an error record; nothing is retried.
    if (url.empty()) {
        log::error(kTarget,
                   "[wss] DRIVER_WSS_URL non configuré — client cloud désactivé.\n"
                   "       → Configurez DRIVER_WSS_URL=wss://cloud.example.com/mcf/ws");
        co_return;
    }
    if (api_key.empty()) {
        log::error(kTarget,
                   "[wss] DRIVER_API_KEY non configuré — client cloud désactivé.\n"
                   "       → Configurez DRIVER_API_KEY=qvb_live_xxxxxxxxxxxx");
        co_return;
    }
    log::info(kTarget, "[wss] Mode cloud activé — connexion vers {}", url_for_log(url));

    Backoff backoff;
    // One timer on the coroutine's executor serves every wait.
    net::steady_timer timer(co_await net::this_coro::executor);
    // The loop has no exit of its own: each connection is awaited to its end, then the back-off
    // wait runs before the next one.
    for (;;) {
        // Named first: see spawn_blocking.
        auto connection = connect_and_serve(url, api_key, options);
        ConnectionEnd end = co_await std::move(connection);
        std::chrono::seconds wait = end.ok() ? backoff.after_clean_end() : backoff.after_failure(end.error());
        // Releases the finished outcome before the wait rather than holding it across it.
        end = ConnectionEnd();
        timer.expires_after(wait);
        co_await timer.async_wait(net::use_awaitable);
    }
}

Task<void> run_cloud_client() {
    const DriverConfig& config = driver_config();
    // Copies from the shared configuration, so the task owns its strings across suspensions.
    std::string url = config.wss_url;
    std::string key = config.api_key;
    // Named first: see spawn_blocking.
    ConnectionOptions options;
    co_await run_cloud_client(std::move(url), std::move(key), std::move(options));
}

}  // namespace norvex::cloud
