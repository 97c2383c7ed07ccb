// One connection to the cloud platform: URL and key checks, TCP, TLS, the
// WebSocket upgrade, then the serving loop (messages, keep-alive PING).
#include <memory>
#include <random>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/unicode_text.hpp"
#include "json/value.hpp"
#include "log/logger.hpp"
#include "cloud/connection.hpp"
#include "cloud/dispatch.hpp"
#include "cloud/log_target.hpp"
#include "cloud/url.hpp"
#include "cloud/watched_stream.hpp"

namespace norvex::cloud {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using net::use_awaitable;

namespace {

std::string connect_error(std::string_view detail) {
    return fmt::format("Erreur connexion WebSocket : {}", detail);
}

struct Request {
    std::string host_header;
    std::string target;
    std::string authorization;
};

// The state shared with the read's completion handler.
template <class Ws>
struct Connection {
    Connection(net::any_io_executor ex, Ws ws_) : ws(std::move(ws_)), wake(ex) {}
    Ws ws;
    beast::flat_buffer buffer;
    net::steady_timer wake;
    bool reading = false;
    std::optional<beast::error_code> read_done;
    // The platform's close frame came: the connection ends cleanly as soon
    // as the read has written the WebSocket layer's close frame in answer
    // (and closed the socket, see WatchedStream).
    bool close_received = false;
};

template <class Ws>
void start_read(const std::shared_ptr<Connection<Ws>>& c) {
    c->reading = true;
    c->ws.async_read(c->buffer, [c](beast::error_code ec, std::size_t) {
        c->reading = false;
        c->read_done = ec;
        c->wake.cancel();
    });
}

// The end after the platform's close frame: clean, once the read has ended.
// The read ends after the WebSocket layer has written its close frame in
// answer (or failed to) and closed the socket at once, without waiting for
// the platform's end (see WatchedStream's teardown): ending sooner would
// close the socket before that answer went out. The answer may lag the close
// frame: it waits for a write of ours still under way, a PING of a catch-up
// burst for one, which the write bound ends if the platform no longer reads.
template <class Ws>
Task<ConnectionEnd> end_after_close(std::shared_ptr<Connection<Ws>> c) {
    while (!c->read_done) {
        c->wake.expires_at(std::chrono::steady_clock::time_point::max());
        beast::error_code woken;
        co_await c->wake.async_wait(net::redirect_error(use_awaitable, woken));
    }
    co_return ConnectionEnd{};
}

// How the connection ends once its read has failed or met the close frame.
template <class Ws>
ConnectionEnd read_end(const Connection<Ws>& c, beast::error_code ec) {
    if (ec == websocket::error::closed || c.close_received) return {};
    // The pongs are written from within the read; a failed one fails it.
    if (const auto& failed = c.ws.next_layer().failed_write())
        return fmt::format("Erreur envoi Pong : {}", failed->message());
    return fmt::format("Erreur lecture WebSocket : {}", ec.message());
}

// Sends one text frame: nothing when it went out, else the connection's end;
// `failure` (a literal) starts the error text. A send that fails after the
// platform's close frame came (held past the write bound, for one) ends
// cleanly: the platform had closed. A send that finds the stream closed by
// the read under way (a close frame, a failed read) ends the connection as
// that read does: in the platform's order of events the frame went out first.
template <class Ws>
Task<std::optional<ConnectionEnd>> send_text(std::shared_ptr<Connection<Ws>> c, std::string text,
                                             std::string_view failure) {
    beast::error_code ec;
    c->ws.text(true);
    co_await c->ws.async_write(net::buffer(text), net::redirect_error(use_awaitable, ec));
    if (!ec) co_return std::nullopt;
    if (c->close_received) co_return co_await end_after_close(c);
    if (ec == net::error::operation_aborted && (c->reading || c->read_done)) {
        while (!c->read_done && !c->close_received) {
            c->wake.expires_at(std::chrono::steady_clock::time_point::max());
            beast::error_code woken;
            co_await c->wake.async_wait(net::redirect_error(use_awaitable, woken));
        }
        if (c->close_received) co_return co_await end_after_close(c);
        if (*c->read_done) co_return read_end(*c, *c->read_done);
    }
    co_return ConnectionEnd(fmt::format("{} : {}", failure, ec.message()));
}

// Upgrade, then serve until the connection ends.
template <class Ws>
Task<ConnectionEnd> upgrade_and_serve(std::shared_ptr<Connection<Ws>> c, Request request, ConnectionOptions options) {
    auto& ws = c->ws;
    // However the loop ends, the socket closes: a read still under way
    // completes and lets go of the connection.
    struct CloseOnExit {
        std::shared_ptr<Connection<Ws>> c;
        ~CloseOnExit() {
            beast::error_code ignored;
            beast::get_lowest_layer(c->ws).socket().close(ignored);
        }
    } close_on_exit{c};
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.open_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.auto_fragment(false);
    ws.next_layer().set_write_timeout(options.write_timeout);
    Connection<Ws>* self = c.get();  // the callback lives inside the connection
    ws.control_callback([self](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close) return;
        self->close_received = true;
        self->wake.cancel();
    });
    // A message of up to 64 MiB; WatchedStream holds each frame to 16 MiB.
    ws.read_message_max(64u * 1024 * 1024);
    ws.set_option(websocket::stream_base::decorator([request](websocket::request_type& req) {
        // The header lines in a fixed order, and nothing else.
        std::string key(req[http::field::sec_websocket_key]);
        req.clear();
        req.insert("Host", request.host_header);
        req.insert("Connection", "Upgrade");
        req.insert("Upgrade", "websocket");
        req.insert("Sec-WebSocket-Version", "13");
        req.insert("Sec-WebSocket-Key", key);
        req.insert("authorization", request.authorization);
    }));

    for (unsigned char b : request.authorization)
        if (b >= 0x80) co_return connect_error("invalid header value: only visible ASCII can be sent");

    websocket::response_type response;
    beast::error_code ec;
    co_await ws.async_handshake(response, request.host_header, request.target,
                                net::redirect_error(use_awaitable, ec));
    if (ec) {
        // Only a response that came can be quoted: on a time-out the response
        // object still holds its defaults.
        if (ec == websocket::error::upgrade_declined)
            co_return connect_error(fmt::format("HTTP error: {} {}", response.result_int(),
                                                std::string(response.reason())));
        co_return connect_error(ec.message());
    }
    log::info(kTarget, "[wss] Connecté au cloud QVB ✓");

    std::minstd_rand coin{std::random_device{}()};
    const auto period = options.ping_interval;
    auto next_tick = std::chrono::steady_clock::now();  // the first tick is taken at once
    next_tick += period;

    for (;;) {
        if (c->close_received) co_return co_await end_after_close(c);
        if (!c->reading && !c->read_done) start_read(c);
        bool tick_due = std::chrono::steady_clock::now() >= next_tick;
        bool message_ready = c->read_done.has_value();
        if (!tick_due && !message_ready) {
            c->wake.expires_at(next_tick);
            beast::error_code wait_ec;
            co_await c->wake.async_wait(net::redirect_error(use_awaitable, wait_ec));
            continue;
        }
        if (tick_due && message_ready) tick_due = (coin() & 1) != 0;

        if (tick_due) {
            next_tick += period;
            std::string ping = to_json(JsonValue(JsonValue::Object{{"type", JsonValue("PING")}}));
            if (auto end = co_await send_text(c, std::move(ping), "Erreur envoi PING")) co_return std::move(*end);
            continue;
        }

        beast::error_code read_ec = *c->read_done;
        c->read_done.reset();
        if (read_ec) co_return read_end(*c, read_ec);
        if (!ws.got_text()) {
            c->buffer.consume(c->buffer.size());
            continue;
        }
        std::string text = beast::buffers_to_string(c->buffer.data());
        c->buffer.consume(c->buffer.size());
        std::optional<std::string> reply;
        if (options.handle) {
            reply = co_await options.handle(std::move(text));
        } else {
            reply = co_await handle_cloud_message(std::move(text));
        }
        if (reply) {
            if (auto end = co_await send_text(c, std::move(*reply), "Erreur envoi réponse"))
                co_return std::move(*end);
        }
    }
}

bool valid_dns_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t label = 0;
    for (char ch : host) {
        if (ch == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                  ch == '_';
        if (!ok || ++label > 63) return false;
    }
    return true;
}

// TLS 1.2 or later, the peer verified against the trusted roots only: the
// store is filled from the given list and never from the system's locations.
Expected<void, std::string> prepare_context(net::ssl::context& ctx, const ConnectionOptions& options) {
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    ctx.set_verify_mode(net::ssl::verify_peer);
    return add_trusted_roots(SSL_CTX_get_cert_store(ctx.native_handle()), options.trusted_roots);
}

// The name (or address) that the certificate must carry, and SNI for names.
Expected<void, std::string> prepare_host(SSL* ssl, const std::string& host) {
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    beast::error_code ec;
    net::ip::make_address(host, ec);
    if (!ec) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) return "invalid IP address";
        return {};
    }
    if (!valid_dns_name(host)) return "invalid DNS name: " + host;
    if (SSL_set1_host(ssl, host.c_str()) != 1) return "invalid DNS name: " + host;
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return "cannot set the server name";
    return {};
}

Task<ConnectionEnd> open_and_serve(std::string url, std::string api_key, ConnectionOptions options) {
    auto parsed = parse_url(url);
    if (!parsed.ok()) co_return fmt::format("URL invalide : {}", parsed.error());
    const ParsedUrl& u = parsed.value();

    Request request{u.host_header, u.target, "Bearer " + api_key};
    if (text::has_header_control(request.authorization))
        co_return std::string("API key invalide : failed to parse header value");

    log::info(kTarget, "[wss] Connexion à {}…", url_for_log(url));

    std::optional<std::uint16_t> port = u.port;
    if (!port) {
        if (u.scheme == "wss") port = 443;
        else if (u.scheme == "ws") port = 80;
        else co_return connect_error("URL scheme not supported: " + u.scheme);
    }

    auto ex = co_await net::this_coro::executor;
    beast::error_code ec;
    tcp::resolver resolver(ex);
    auto endpoints = co_await resolver.async_resolve(u.host, std::to_string(*port),
                                                     net::redirect_error(use_awaitable, ec));
    if (ec) co_return connect_error(ec.message());
    if (endpoints.empty()) co_return connect_error("no address for " + u.host);

    beast::tcp_stream stream(ex);
    stream.expires_after(options.open_timeout);
    co_await stream.async_connect(endpoints, net::redirect_error(use_awaitable, ec));
    if (ec) co_return connect_error(ec.message());

    if (u.scheme == "ws") {
        stream.expires_never();
        using Ws = websocket::stream<WatchedStream<beast::tcp_stream>>;
        auto c = std::make_shared<Connection<Ws>>(ex, Ws(std::move(stream)));
        co_return co_await upgrade_and_serve(c, std::move(request), std::move(options));
    }
    if (u.scheme != "wss") co_return connect_error("URL scheme not supported: " + u.scheme);

    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    net::ssl::context ctx(net::ssl::context::tls_client);
    if (auto ready = prepare_context(ctx, options); !ready) co_return connect_error(ready.error());
    using Ws = websocket::stream<WatchedStream<beast::ssl_stream<beast::tcp_stream>>>;
    auto c = std::make_shared<Connection<Ws>>(ex, Ws(std::move(stream), ctx));
    auto& tls = c->ws.next_layer().next_layer();
    if (auto ready = prepare_host(tls.native_handle(), u.host); !ready) co_return connect_error(ready.error());
    co_await tls.async_handshake(net::ssl::stream_base::client, net::redirect_error(use_awaitable, ec));
    if (ec) co_return connect_error(ec.message());
    beast::get_lowest_layer(c->ws).expires_never();
    co_return co_await upgrade_and_serve(c, std::move(request), std::move(options));
}

}  // namespace

Task<ConnectionEnd> connect_and_serve(std::string url, std::string api_key, ConnectionOptions options) {
    // The connection's handlers and this loop take turns on one strand.
    auto strand = net::make_strand(co_await net::this_coro::executor);
    auto body = open_and_serve(std::move(url), std::move(api_key), std::move(options));
    co_return co_await net::co_spawn(strand, std::move(body), use_awaitable);
}

}  // namespace norvex::cloud
