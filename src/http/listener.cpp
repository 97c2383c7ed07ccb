// Binding the listening socket and the accept loop.
#include "http/listener.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/connection.hpp"
#include "http/listen_socket.hpp"
#include "http/server_log.hpp"
#include "runtime/runtime.hpp"

namespace norvex::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kAcceptTarget = "norvex_driver::server::accept";

std::optional<unsigned short> parse_port(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

// "1.2.3.4:80" or "[::1]:80", nothing else.
std::optional<tcp::endpoint> literal_socket_address(std::string_view text) {
    boost::system::error_code ec;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        auto port = parse_port(text.substr(close + 2));
        if (!port) return std::nullopt;
        auto addr = asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), ec);
        if (ec) return std::nullopt;
        return tcp::endpoint(addr, *port);
    }
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = text.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    auto addr = asio::ip::make_address_v4(std::string(host), ec);
    if (ec) return std::nullopt;
    return tcp::endpoint(addr, *port);
}

}  // namespace

// ---- Listener -------------------------------------------------------------------

struct Listener::Impl {
    tcp::acceptor acceptor;
};

Listener::Listener(tcp::acceptor acceptor) : impl_(std::make_unique<Impl>(Impl{std::move(acceptor)})) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;
unsigned short Listener::local_port() const { return impl_->acceptor.local_endpoint().port(); }
tcp::acceptor& Listener::acceptor() { return impl_->acceptor; }

void Listener::close() {
    // The acceptor is not thread-safe: close it on its own executor.
    Impl* impl = impl_.get();
    asio::post(impl->acceptor.get_executor(), [impl] {
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
    });
}

// ---- bind -----------------------------------------------------------------------

std::string address_text(const DriverConfig& config) { return fmt::format("{}:{}", config.driver_host, config.driver_port); }

Task<Expected<Listener, BindError>> bind_listener(std::string address) {
    auto executor = co_await asio::this_coro::executor;
    std::vector<tcp::endpoint> endpoints;
    if (auto literal = literal_socket_address(address)) {
        endpoints.push_back(*literal);
    } else {
        auto colon = address.rfind(':');
        if (colon == std::string::npos) co_return BindError{"invalid socket address"};
        auto port = parse_port(std::string_view(address).substr(colon + 1));
        if (!port) co_return BindError{"invalid port value"};
        // The system resolver blocks: it runs on the blocking pool.
        auto lookup = [host = address.substr(0, colon),
                       service = std::to_string(*port)]() -> Expected<std::vector<tcp::endpoint>, BindError> {
            asio::io_context local;
            tcp::resolver resolver(local);
            boost::system::error_code ec;
            tcp::resolver::results_type results;
            // Asio would pass an empty host on as none at all and get the
            // loopback addresses (on Windows the machine's own): an empty name
            // is a name the resolver does not know.
            if (host.empty())
                ec = asio::error::host_not_found;
            else
                results = resolver.resolve(host, service, tcp::resolver::numeric_service, ec);
            if (ec) return BindError{ec.message()};
            std::vector<tcp::endpoint> found;
            for (const auto& entry : results) found.push_back(entry.endpoint());
            return found;
        };
        auto ran = co_await spawn_blocking(std::move(lookup));
        if (!ran.ok()) co_return BindError{driver_error_message(ran.error())};
        if (!ran->ok()) co_return std::move(*ran).error();
        endpoints = std::move(*ran).value();
    }
    if (endpoints.empty()) co_return BindError{"could not resolve to any address"};

    std::string last_error;
    for (const auto& endpoint : endpoints) {
        // The acceptor's own strand: its accept loop and a close() from
        // another thread are serialised on it.
        tcp::acceptor acceptor(asio::make_strand(executor));
        boost::system::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) prepare_listen_socket(acceptor, ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(128, ec);
        if (!ec) co_return Listener(std::move(acceptor));
        last_error = ec.message();
    }
    co_return BindError{last_error};
}

// ---- accept loop ----------------------------------------------------------------

namespace {

// Runs on the acceptor's strand; connections get tasks on `connections`.
Task<void> accept_loop(std::shared_ptr<Listener> listener, std::shared_ptr<const Router> router,
                       asio::any_io_executor connections) {
    auto executor = co_await asio::this_coro::executor;
    auto& acceptor = listener->acceptor();
    // Made before any accept, so that an accept failure needs nothing new:
    // on Windows the first timer of an io_context starts the thread that runs
    // its timers, which a handle shortage can prevent (a runtime's workers
    // have theirs from the start; this loop may run outside one).
    asio::steady_timer pause(executor);
    for (;;) {
        boost::system::error_code ec;
        // Connections are spread over the runtime's workers in turn.
        asio::any_io_executor worker = next_worker(connections);
        tcp::socket socket = co_await acceptor.async_accept(worker, asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor.is_open()) co_return;  // closed by its owner
        if (ec) {
            // A peer that gave up before the accept costs nothing; anything
            // else (no handle left, ...) is reported and retried after a pause.
            if (is_peer_accept_error(ec)) continue;
            if (record_wanted(log::Level::Error, kAcceptTarget))
                emit_record(log::Level::Error, kAcceptTarget, fmt::format("accept error: {}", ec.message()));
            pause.expires_after(std::chrono::seconds(1));
            boost::system::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }
        asio::any_io_executor connection_executor = socket.get_executor();
        asio::co_spawn(connection_executor, serve_connection(std::move(socket), router), asio::detached);
    }
}

}  // namespace

Task<void> serve(Listener listener, std::shared_ptr<const Router> router) {
    auto shared = std::make_shared<Listener>(std::move(listener));
    co_await serve(shared, std::move(router));
}

Task<void> serve(std::shared_ptr<Listener> listener, std::shared_ptr<const Router> router) {
    auto executor = co_await asio::this_coro::executor;
    // The accept loop runs on the acceptor's strand, where close() runs too:
    // a close from another thread cannot race the loop's use of the acceptor
    // (an aborted accept would otherwise be taken for an accept failure).
    auto strand = listener->acceptor().get_executor();
    auto loop = asio::co_spawn(strand, accept_loop(std::move(listener), std::move(router), executor), asio::use_awaitable);
    co_await std::move(loop);
}

}  // namespace norvex::http
