/*
 * Runs the driver's HTTP server. It binds a listener, accepts connections on the acceptor's strand
 * and starts `serve_connection` for each one with a shared Router. The Router passes each request
 * through nested coroutine layers, each of which awaits the next: trace span and events, then the
 * request log, then CORS, then a route's handler or the 404/405 answer. Every record goes through
 * `emit`, which writes to the process logger unless `set_log_sink` has installed a capture; an
 * atomic flag lets the usual path skip the mutex. The JSON and driver-error answers, the health
 * handler, and the address parsing and resolution behind `bind_listener` also live here.
 */
#include "http/server.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/compile.h>

#include "base/version.hpp"
#include "mcf/device_runner.hpp"
#include "runtime/runtime.hpp"
#include "http/connection.hpp"
#include "http/handlers.hpp"

namespace norvex::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The target of the request-log line and of the endpoint listing at start-up.
constexpr std::string_view kServerTarget = "norvex_driver::server";
// The per-request trace span and records, one target per hook.
constexpr std::string_view kTraceTarget = "norvex_driver::server::trace";
constexpr std::string_view kTraceRequestTarget = "norvex_driver::server::trace::on_request";
constexpr std::string_view kTraceResponseTarget = "norvex_driver::server::trace::on_response";
constexpr std::string_view kTraceFailureTarget = "norvex_driver::server::trace::on_failure";
constexpr std::string_view kAcceptTarget = "norvex_driver::server::accept";

// ---- log records --------------------------------------------------------------

std::mutex sink_mutex;
// Guarded by sink_mutex; readers copy it under the lock and never call it in place.
LogSink sink;  // empty: the process logger
// Mirrors whether `sink` is non-empty. It is stored with release in set_log_sink and read with
// acquire, so `wanted` and `emit` can skip the mutex when no capture is set.
std::atomic<bool> sink_set{false};

// Whether a record is wanted: by the logger's filter, or by a capture (which
// takes every record and does its own choosing).
bool wanted(log::Level level, std::string_view target) {
    // While a capture is set, every record is wanted, so the capture also sees levels that the
    // logger's filter would drop.
    return sink_set.load(std::memory_order_acquire) || log::enabled(level, target);
}

void emit(log::Level level, std::string_view target, std::string_view message, const log::Fields& fields = {}) {
    if (!sink_set.load(std::memory_order_acquire)) {
        log::write(level, target, message, fields);
        return;
    }
    // The sink is copied under the lock and called outside it. The lock is therefore not held
    // while the capture runs, and a capture that logs or calls set_log_sink cannot block on the
    // mutex.
    LogSink current;
    {
        std::lock_guard lock(sink_mutex);
        current = sink;
    }
    // The flag may be stale: if the sink was cleared between the flag load and the copy, the
    // record falls back to the process logger.
    if (current)
        current(level, target, message, fields);
    else
        log::write(level, target, message, fields);
}

// A record of a request, inside the request's span.
void emit_in(const log::SpanContext& span, log::Level level, std::string_view target, std::string_view message,
             const log::Fields& fields = {}) {
    // Tested before the scope is entered, so an unwanted record costs no span entry.
    if (!wanted(level, target)) return;
    // Makes the request's span current for this one record, whichever thread runs it.
    log::SpanScope scope(span);
    emit(level, target, message, fields);
}

// ---- CORS ------------------------------------------------------------------------

// Bytes that a header value cannot hold; TAB and bytes from 0x80 up are allowed.
bool valid_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != 0x09) || c == 0x7F;
    });
}

// Decides the access-control-allow-origin value. It allows any origin ("*") unless a configured
// list narrows it.
struct CorsPolicy {
    bool any_origin = true;
    std::vector<std::string> origins;

    static CorsPolicy from(const std::vector<std::string>& configured) {
        CorsPolicy policy;
        // No configured origins means any origin.
        if (configured.empty()) return policy;
        policy.any_origin = false;
        for (const auto& entry : configured) {
            // Invalid entries are skipped without a word. If every entry is invalid, any_origin
            // stays false with an empty list, and no origin is ever allowed.
            if (!valid_header_value(entry)) continue;
            if (entry == "*") {
                policy.any_origin = true;
                policy.origins.clear();
                return policy;
            }
            policy.origins.push_back(entry);
        }
        return policy;
    }

    std::optional<std::string> allow_origin(const HttpRequest& request) const {
        // With any origin allowed, "*" is returned even for a request with no Origin header.
        if (any_origin) return std::string("*");
        const std::string* origin = request.header("origin");
        if (!origin) return std::nullopt;
        // Exact, case-sensitive comparison with the request's first Origin header; the configured
        // string is returned.
        for (const auto& allowed : origins)
            if (*origin == allowed) return allowed;
        return std::nullopt;
    }
};

// Sent with every answer, preflight or not.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// ---- routes ------------------------------------------------------------------------

enum class RouteKind { Get, Post };

using RouteHandler = std::function<Task<HttpResponse>(const HandlerContext&, HttpRequest)>;

// A route matches by exact path, without the query. Its handler gets the handler context and the
// request by value.
struct Route {
    std::string path;
    RouteKind kind;
    RouteHandler handler;
};

// Every version other than 10 reads as HTTP/1.1.
std::string_view version_text(unsigned version) { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

// An executor that enters a span around every piece of work it runs. A
// request's chain runs on one while its span is recorded, so that whatever
// the handlers and the device operations they start write on the way (the
// simulated-device line, for one) belongs to the request's span, whichever
// thread each stretch of the coroutine runs on.
class SpanExecutor {
public:
    // The work always goes through the inner executor's queue, never inline,
    // so that each piece runs inside the span and nothing else does.
    SpanExecutor(const asio::any_io_executor& inner, log::SpanContext span)
        : inner_(asio::require(inner, asio::execution::blocking.never)), span_(std::move(span)) {}

    // Forwards the context query, so the inner executor's execution context also serves this
    // executor.
    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(inner_, asio::execution::context);
    }
    // Reports never-blocking, which the constructor's `require` made true of the inner executor.
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    // Already never-blocking, so requiring that property yields a copy of this executor.
    SpanExecutor require(asio::execution::blocking_t::never_t) const { return *this; }

    template <class F>
    void execute(F&& f) const {
        // Each piece of work carries its own copy of the span and enters it just for the length of
        // the call.
        auto work = [span = span_, f = std::forward<F>(f)]() mutable {
            log::SpanScope scope(span);
            std::move(f)();
        };
        // The inner executor never runs work inline, so `f` always runs later inside the scope and
        // never inside the caller's frame.
        asio::execution::execute(inner_, std::move(work));
    }

    // Two executors with the same inner executor but different spans compare unequal.
    friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.span_ == b.span_;
    }
    friend bool operator!=(const SpanExecutor& a, const SpanExecutor& b) noexcept { return !(a == b); }

private:
    asio::any_io_executor inner_;
    log::SpanContext span_;
};

}  // namespace

// An empty sink removes the capture: the flag is stored false and records go back to the process
// logger.
void set_log_sink(LogSink new_sink) {
    std::lock_guard lock(sink_mutex);
    sink = std::move(new_sink);
    sink_set.store(static_cast<bool>(sink), std::memory_order_release);
}

// ---- Router ----------------------------------------------------------------------

struct Router::Impl {
    // The configuration and device are kept here; `context()` builds a HandlerContext from them on
    // every call.
    DriverConfig config;
    DeviceAccess device;
    CorsPolicy cors;
    std::vector<Route> routes;

    HandlerContext context() const { return HandlerContext{config, device}; }

    // Linear search by exact path; the first route with the path wins.
    const Route* find(std::string_view path) const {
        for (const auto& r : routes)
            if (r.path == path) return &r;
        return nullptr;
    }

    // The innermost step: a route's handler, or the 404/405 answer.
    Task<HttpResponse> endpoint(HttpRequest request) const {
        // An authority-form target gives an empty path, which no route has, so it gets a 404.
        const Route* route = find(target_path(request.target));
        if (!route) co_return HttpResponse{404, {}, {}};
        if (route->kind == RouteKind::Get) {
            // Computed before the request is moved into the handler, which leaves `request`
            // unusable afterwards.
            bool head = request.method == "HEAD";
            // A GET route serves GET and HEAD; any other method gets a 405 that lists them in
            // `allow`.
            if (request.method != "GET" && !head) co_return HttpResponse{405, {{"allow", "GET,HEAD"}}, {}};
            HttpResponse response = co_await route->handler(context(), std::move(request));
            if (head) {
                // Same status and headers, the length of the body it would have had.
                response.headers.emplace_back("content-length", std::to_string(response.body.size()));
                response.body.clear();
            }
            co_return response;
        }
        // A POST route serves POST alone, so HEAD on it gets a 405 too.
        if (request.method != "POST") co_return HttpResponse{405, {{"allow", "POST"}}, {}};
        co_return co_await route->handler(context(), std::move(request));
    }

    Task<HttpResponse> cors_layer(HttpRequest request) const {
        // Worked out before the request is moved into `endpoint`, since the answer's header needs
        // it afterwards.
        std::optional<std::string> origin = cors.allow_origin(request);
        // OPTIONS is answered here for every path, with 200, and never reaches the route table;
        // allow-origin appears only when the policy allows the origin.
        if (request.method == "OPTIONS") {
            HttpResponse preflight{200, {}, {}};
            if (origin) preflight.headers.emplace_back("access-control-allow-origin", *origin);
            preflight.headers.emplace_back("vary", std::string(kVary));
            preflight.headers.emplace_back("access-control-allow-methods", "*");
            preflight.headers.emplace_back("access-control-allow-headers", "*");
            co_return preflight;
        }
        HttpResponse response = co_await endpoint(std::move(request));
        // allow-origin is added only when the policy allows the origin; vary is added in every
        // case.
        if (origin) response.headers.emplace_back("access-control-allow-origin", *origin);
        response.headers.emplace_back("vary", std::string(kVary));
        co_return response;
    }

    // The outermost layer: the request's debug span and events, and an
    // error record for every 5xx answer.
    Task<HttpResponse> trace_layer(HttpRequest request) const {
        // Taken before the span is built, so the latency covers the whole chain.
        auto start = std::chrono::steady_clock::now();
        // The span's fields are only built when the span can show.
        if (wanted(log::Level::Debug, kTraceTarget))
            request.span = log::make_span(log::Level::Debug, kTraceTarget, "request",
                                          {{"method", request.method},
                                           {"uri", request.target},
                                           {"version", std::string(version_text(request.version))}});
        else
            request.span = log::current_spans();
        // Copied because the request itself is moved into the chain below.
        log::SpanContext span = request.span;
        emit_in(span, log::Level::Debug, kTraceRequestTarget, "started processing request");
        // Captures `this`, so this Impl must outlive every request task made by `handle`.
        Next next = [this](HttpRequest r) { return cors_layer(std::move(r)); };
        HttpResponse response;
        // The span is truthy when it is recorded, whether built above or taken from the current
        // spans.
        if (span) {
            // The span is recorded: the inner layers run inside it.
            SpanExecutor in_span(co_await asio::this_coro::executor, span);
            Task<HttpResponse> chain = log_requests(std::move(request), next);
            // Runs the chain on the span executor and awaits it, so every resumption, on any
            // thread, enters the span; an exception from the chain is rethrown here.
            response = co_await asio::co_spawn(in_span, std::move(chain), asio::use_awaitable);
        } else {
            response = co_await log_requests(std::move(request), next);
        }
        const bool failed = response.status >= 500 && response.status <= 599;
        // A 5xx answer is always reported; any other answer only when its debug record is wanted.
        if (!failed && !wanted(log::Level::Debug, kTraceResponseTarget)) co_return response;
        // Whole milliseconds, for example "12 ms".
        std::string latency = std::to_string(elapsed_ms(start, std::chrono::steady_clock::now())) + " ms";
        emit_in(span, log::Level::Debug, kTraceResponseTarget, "finished processing request",
                {{"latency", latency}, {"status", std::to_string(response.status)}});
        if (failed) {
            // 503 gives "Status code: 503 Service Unavailable"; a code without a phrase, such as
            // 599, gives "Status code: 599".
            std::string classification = "Status code: " + std::to_string(response.status);
            auto reason = reason_phrase(response.status);
            if (!reason.empty()) (classification += ' ') += reason;
            emit_in(span, log::Level::Error, kTraceFailureTarget, "response failed",
                    {{"classification", classification}, {"latency", latency}});
        }
        co_return response;
    }
};

Router::Router(DriverConfig config, DeviceAccess device) : impl_(std::make_unique<Impl>()) {
    // Built before `config` is moved into the Impl below.
    impl_->cors = CorsPolicy::from(config.cors_origins);
    impl_->config = std::move(config);
    impl_->device = std::move(device);
    // Adapts a GET handler that takes only the context, dropping the request.
    auto get = [](Task<HttpResponse> (*h)(const HandlerContext&)) {
        return [h](const HandlerContext& ctx, HttpRequest) { return h(ctx); };
    };
    impl_->routes.push_back({"/health", RouteKind::Get, get(&health_handler)});
    impl_->routes.push_back({"/check", RouteKind::Get, get(&check_handler)});
    impl_->routes.push_back({"/ports", RouteKind::Get, get(&ports_handler)});
    impl_->routes.push_back({"/info", RouteKind::Get, get(&info_handler)});
    // /bill is the only handler that receives the request itself.
    impl_->routes.push_back({"/bill", RouteKind::Post, [](const HandlerContext& ctx, HttpRequest request) {
                                 return bill_endpoint(ctx, std::move(request));
                             }});
}

Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

// Returns the trace layer's task; the Router must outlive that task, since the chain holds `this`
// of the Impl.
Task<HttpResponse> Router::handle(HttpRequest request) const { return impl_->trace_layer(std::move(request)); }

// Only a POST to a POST route with a JSON content-type reads its body; a missing header is passed
// on as null.
bool Router::reads_body(const HttpRequest& head) const {
    if (head.method != "POST") return false;
    const Route* route = impl_->find(target_path(head.target));
    return route && route->kind == RouteKind::Post && is_json_content_type(head.header("content-type"));
}

std::shared_ptr<const Router> build_router(const DriverConfig& config, DeviceAccess device) {
    return std::make_shared<const Router>(config, std::move(device));
}

std::shared_ptr<const Router> build_router() { return build_router(driver_config(), real_device_access()); }

// ---- request log ------------------------------------------------------------------

long long elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    // Guards against a start later than the end; otherwise the count is truncated, so 1.9 ms reads
    // as 1.
    if (end < start) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

// `next` is held by reference across the await, so the caller's Next must outlive the task;
// trace_layer keeps it as a local.
Task<HttpResponse> log_requests(HttpRequest request, const Next& next) {
    // Method, path and span are copied first, because the request is moved into `next`.
    std::string method = request.method;
    std::string path = target_path(request.target);
    log::SpanContext span = request.span;
    auto start = std::chrono::steady_clock::now();
    HttpResponse response = co_await next(std::move(request));
    long long ms = elapsed_ms(start, std::chrono::steady_clock::now());
    // Tested first, so an unwanted line is never formatted.
    if (wanted(log::Level::Info, kServerTarget))
        emit_in(span, log::Level::Info, kServerTarget,
                fmt::format(FMT_COMPILE("[http] {} {} \u2192 {} ({}ms)"), method, path, response.status, ms));
    co_return response;
}

// ---- answers ---------------------------------------------------------------------

HttpResponse json_response(unsigned status, const JsonValue& body) {
    // The answer carries a single header, content-type application/json, and the compact JSON
    // text.
    return HttpResponse{status, {{"content-type", "application/json"}}, to_json(body)};
}

HttpResponse driver_error_response(DriverError error) {
    // 500 is also the status of any kind not listed below. MCF_TIMEOUT, for example, gives 504
    // with {"code","message"}.
    unsigned status = 500;
    switch (error.kind()) {
    case DriverError::Kind::DEVICE_NOT_CONNECTED:
    case DriverError::Kind::SERIAL_ERROR: status = 503; break;
    case DriverError::Kind::MCF_NAK:
    case DriverError::Kind::VALIDATION_ERROR: status = 400; break;
    case DriverError::Kind::MCF_TIMEOUT: status = 504; break;
    case DriverError::Kind::MCF_APP_ERROR: status = 422; break;
    case DriverError::Kind::INTERNAL_ERROR: status = 500; break;
    }
    JsonValue::Object body;
    body.emplace("code", JsonValue(error.code()));
    body.emplace("message", JsonValue(driver_error_message(error)));
    return json_response(status, JsonValue(std::move(body)));
}

Task<HttpResponse> health_handler(const HandlerContext& ctx) {
    JsonValue::Object device;
    device.emplace("pid", JsonValue(ctx.config.device_pid));
    device.emplace("vid", JsonValue(ctx.config.device_vid));
    JsonValue::Object body;
    body.emplace("device", JsonValue(std::move(device)));
    body.emplace("mock", JsonValue(ctx.config.mcf_mock));
    body.emplace("status", JsonValue("ok"));
    // The timestamp comes from the device access's clock, not straight from the system clock.
    body.emplace("timestamp", JsonValue(rfc3339_utc(ctx.device.now())));
    body.emplace("version", JsonValue(std::string(kVersion)));
    co_return json_response(200, JsonValue(std::move(body)));
}

// ---- bind and serve ---------------------------------------------------------------

struct Listener::Impl {
    tcp::acceptor acceptor;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;
// The port actually bound, which differs from the requested one when that was 0.
unsigned short Listener::local_port() const { return impl_->acceptor.local_endpoint().port(); }

// Returns before the acceptor is closed. The posted work holds a raw pointer, so the Listener must
// stay alive until that work has run.
void Listener::close() {
    // The acceptor is not thread-safe: close it on its own executor.
    Impl* impl = impl_.get();
    asio::post(impl->acceptor.get_executor(), [impl] {
        boost::system::error_code ignored;
        // Close errors are ignored. Closing aborts a pending accept, and the loop sees that as a
        // closed acceptor.
        impl->acceptor.close(ignored);
    });
}

// Host and port as configured, joined by a colon.
std::string address_text(const DriverConfig& config) { return fmt::format("{}:{}", config.driver_host, config.driver_port); }
std::string base_url(const DriverConfig& config) { return "http://" + address_text(config); }

namespace {

std::optional<unsigned short> parse_port(std::string_view text) {
    // Only ASCII digits are allowed, so "+80", " 80" and "" are rejected.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values above 65535 ("65536") and values too large for `unsigned` are rejected; "0" is
    // accepted.
    if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

// "1.2.3.4:80" or "[::1]:80", nothing else.
std::optional<tcp::endpoint> literal_socket_address(std::string_view text) {
    boost::system::error_code ec;
    // Bracketed IPv6: the address lies between '[' and "]:", so "[::1]:80" gives ::1 on port 80.
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        auto port = parse_port(text.substr(close + 2));
        if (!port) return std::nullopt;
        auto addr = asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), ec);
        if (ec) return std::nullopt;
        return tcp::endpoint(addr, *port);
    }
    // The last colon splits host from port. An unbracketed "::1:80" then fails the digit-and-dot
    // test and goes to the resolver.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = text.substr(0, colon);
    // Only digits and dots count as a literal, so names such as "localhost" are resolved instead.
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    auto addr = asio::ip::make_address_v4(std::string(host), ec);
    if (ec) return std::nullopt;
    return tcp::endpoint(addr, *port);
}

}  // namespace

// Tries a literal address first and otherwise resolves the host on the blocking pool. Each
// endpoint is then tried in order, and the first that opens, binds and listens becomes the
// Listener.
Task<std::variant<Listener, BindError>> bind_listener(std::string address) {
    auto executor = co_await asio::this_coro::executor;
    std::vector<tcp::endpoint> endpoints;
    if (auto literal = literal_socket_address(address)) {
        endpoints.push_back(*literal);
    } else {
        auto colon = address.rfind(':');
        if (colon == std::string::npos) co_return BindError{"invalid socket address"};
        std::string host = address.substr(0, colon);
        auto port = parse_port(std::string_view(address).substr(colon + 1));
        if (!port) co_return BindError{"invalid port value"};
        // The system resolver blocks: it runs on the blocking pool.
        struct Lookup {
            std::vector<tcp::endpoint> found;
            std::string error;
        };
        // Shared by this coroutine and the work on the blocking pool, so the result outlives
        // whichever side ends first.
        auto lookup = std::make_shared<Lookup>();
        std::string service = std::to_string(*port);
        // Host and service are captured by value, since the work runs on another thread after this
        // frame has moved on.
        std::function<void()> work = [lookup, host, service]() {
            // A private io_context serves the synchronous resolve, leaving the server's executors
            // untouched.
            asio::io_context local;
            tcp::resolver resolver(local);
            boost::system::error_code ec;
            auto results = resolver.resolve(host, service, tcp::resolver::numeric_service, ec);
            if (ec) {
                lookup->error = ec.message();
                return;
            }
            for (const auto& entry : results) lookup->found.push_back(entry.endpoint());
        };
        auto ran = co_await spawn_blocking(std::move(work));
        // A failure to run the work at all is reported apart from a failed lookup.
        if (!ran.ok()) co_return BindError{driver_error_message(ran.error())};
        if (!lookup->error.empty()) co_return BindError{lookup->error};
        endpoints = std::move(lookup->found);
    }
    // A lookup that succeeds with no entries is also a bind error.
    if (endpoints.empty()) co_return BindError{"could not resolve to any address"};

    std::string last_error;
    for (const auto& endpoint : endpoints) {
        // The acceptor's own strand: its accept loop and a close() from
        // another thread are serialised on it.
        tcp::acceptor acceptor(asio::make_strand(executor));
        boost::system::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        // Listen backlog of 128 pending connections.
        if (!ec) acceptor.listen(128, ec);
        // Once one endpoint succeeds, the rest are not tried.
        if (!ec) co_return Listener(std::make_unique<Listener::Impl>(Listener::Impl{std::move(acceptor)}));
        // Only the last endpoint's error reaches the BindError.
        last_error = ec.message();
    }
    co_return BindError{last_error};
}

void log_start_line(std::string_view target, std::string_view url) {
    log::info(target, "[server] Driver MCF d\u00e9marr\u00e9 \u2192 {}", url);
}

void log_endpoints(std::string_view base) {
    // The listing is fixed text and does not read the route table, so it has to follow the routes
    // in the Router's constructor by hand.
    log::info(kServerTarget, "[server] Endpoints :");
    log::info(kServerTarget, "  GET  {}/health", base);
    log::info(kServerTarget, "  GET  {}/check          \u2014 connectivit\u00e9 MCF", base);
    log::info(kServerTarget, "  GET  {}/info           \u2014 infos device + contribuable", base);
    log::info(kServerTarget, "  GET  {}/ports          \u2014 liste ports s\u00e9rie", base);
    log::info(kServerTarget, "  POST {}/bill           \u2014 cr\u00e9er une facture", base);
}

Task<void> serve(Listener listener, std::shared_ptr<const Router> router) {
    // Shared ownership lets the accept loop keep the Listener alive for as long as it runs.
    auto shared = std::make_shared<Listener>(std::move(listener));
    co_await serve(shared, std::move(router));
}

namespace {

// Runs on the acceptor's strand; connections get tasks on `connections`.
Task<void> accept_loop(std::shared_ptr<Listener> listener, std::shared_ptr<const Router> router,
                       asio::any_io_executor connections) {
    // The acceptor's strand, on which the pause timer waits too.
    auto executor = co_await asio::this_coro::executor;
    auto& acceptor = listener->impl().acceptor;
    for (;;) {
        boost::system::error_code ec;
        // Connections are spread over the runtime's workers in turn.
        asio::any_io_executor worker = next_worker(connections);
        tcp::socket socket = co_await acceptor.async_accept(worker, asio::redirect_error(asio::use_awaitable, ec));
        // Tested before `ec`, so the aborted accept that close() causes ends the loop instead of
        // being logged as an accept error.
        if (!acceptor.is_open()) co_return;  // closed by its owner
        if (ec) {
            // A peer that gave up before the accept costs nothing; anything
            // else (no handle left, ...) is reported and retried after a pause.
            if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
                ec == asio::error::connection_aborted)
                continue;
            if (wanted(log::Level::Error, kAcceptTarget))
                emit(log::Level::Error, kAcceptTarget, fmt::format("accept error: {}", ec.message()));
            // A one-second pause keeps a lasting failure, such as running out of descriptors, from
            // turning into a busy loop.
            asio::steady_timer pause(executor, std::chrono::seconds(1));
            boost::system::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }
        asio::any_io_executor connection_executor = socket.get_executor();
        // Detached: the loop neither awaits a connection nor sees its exceptions, and each
        // connection runs on its own worker.
        asio::co_spawn(connection_executor, serve_connection(std::move(socket), router), asio::detached);
    }
}

}  // namespace

Task<void> serve(std::shared_ptr<Listener> listener, std::shared_ptr<const Router> router) {
    // The caller's executor, from which `next_worker` picks each connection's worker.
    auto executor = co_await asio::this_coro::executor;
    // The accept loop runs on the acceptor's strand, where close() runs too:
    // a close from another thread cannot race the loop's use of the acceptor
    // (an aborted accept would otherwise be taken for an accept failure).
    auto strand = listener->impl().acceptor.get_executor();
    auto loop = asio::co_spawn(strand, accept_loop(std::move(listener), std::move(router), executor), asio::use_awaitable);
    // `serve` ends only when the accept loop does, that is, once the acceptor is closed.
    co_await std::move(loop);
}

}  // namespace norvex::http
