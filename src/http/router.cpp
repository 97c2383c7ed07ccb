// The router: the route table, the 404/405 answers and HEAD, and the layers
// each request passes through on the way (trace span, request log, CORS).
#include "http/router.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/cors.hpp"
#include "http/handlers.hpp"
#include "http/request_log.hpp"
#include "http/server_log.hpp"
#include "http/span_executor.hpp"

namespace norvex::http {

namespace asio = boost::asio;

namespace {

// The per-request trace span and records, one target per hook.
constexpr std::string_view kTraceTarget = "norvex_driver::server::trace";
constexpr std::string_view kTraceRequestTarget = "norvex_driver::server::trace::on_request";
constexpr std::string_view kTraceResponseTarget = "norvex_driver::server::trace::on_response";
constexpr std::string_view kTraceFailureTarget = "norvex_driver::server::trace::on_failure";

enum class RouteKind { Get, Post };

// A handler that answers at once, and one that waits on the device or the
// blocking pool; the request is the caller's, kept until the answer is ready.
using AnswerNow = HttpResponse (*)(const HandlerContext&, const HttpRequest&);
using RouteHandler = std::function<Task<HttpResponse>(HandlerContext, const HttpRequest&)>;

struct Route {
    std::string path;
    RouteKind kind;
    // A route answers at once or waits, never both.
    std::variant<AnswerNow, RouteHandler> handler;

    bool serves(std::string_view method) const {
        if (kind == RouteKind::Get) return method == "GET" || method == "HEAD";
        return method == "POST";
    }
};

// Where a request ends, as `Router::Impl::destination` alone decides: at
// once, or by a route's waiting handler. The plain chain of layers takes only
// the first, so it can never reach for a handler that a route does not have.
struct AtOnce {
    const Route* route = nullptr;  // null: no route has the path
    AnswerNow handler = nullptr;   // null: refused, the route does not serve the method
};
struct Waiting {
    const RouteHandler* handler;
};
using Destination = std::variant<AtOnce, Waiting>;

std::string_view version_text(unsigned version) { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

// The 404 answer for a path that no route has, the 405 one for a method its
// route does not serve.
HttpResponse refusal(const Route* route) {
    if (!route) return HttpResponse{404, {}, {}};
    if (route->kind == RouteKind::Get) return HttpResponse{405, {{"allow", "GET,HEAD"}}, {}};
    return HttpResponse{405, {{"allow", "POST"}}, {}};
}

// A GET route's answer to HEAD: same status and headers, the length of the
// body it would have had.
void strip_for_head(const HttpRequest& request, HttpResponse& response) {
    if (request.method != "HEAD") return;
    response.headers.emplace_back("content-length", std::to_string(response.body.size()));
    response.body.clear();
}

// The trace layer's two ends: as the request comes in, its debug span and
// first event; once the answer is ready, the last event and an error record
// for every 5xx answer.
class RequestTrace {
public:
    explicit RequestTrace(HttpRequest& request) : start_(std::chrono::steady_clock::now()), abandoned_(request.abandoned) {
        // The span's fields are only built when the span can show.
        if (record_wanted(log::Level::Debug, kTraceTarget))
            request.span = log::make_span(log::Level::Debug, kTraceTarget, "request",
                                          {{"method", request.method},
                                           {"uri", request.target},
                                           {"version", std::string(version_text(request.version))}});
        else
            request.span = log::current_spans();
        span_ = request.span;
        emit_record_in(span_, log::Level::Debug, kTraceRequestTarget, "started processing request");
    }

    const log::SpanContext& span() const { return span_; }

    void finish(const HttpResponse& response) const {
        // An answer that nobody will receive is neither finished nor failed.
        if (is_abandoned(abandoned_)) return;
        const bool failed = response.status >= 500 && response.status <= 599;
        if (!failed && !record_wanted(log::Level::Debug, kTraceResponseTarget)) return;
        std::string latency = std::to_string(elapsed_ms(start_, std::chrono::steady_clock::now())) + " ms";
        emit_record_in(span_, log::Level::Debug, kTraceResponseTarget, "finished processing request",
                       {{"latency", latency}, {"status", std::to_string(response.status)}});
        if (failed) {
            std::string classification = "Status code: " + std::to_string(response.status);
            auto reason = reason_phrase(response.status);
            if (!reason.empty()) (classification += ' ') += reason;
            emit_record_in(span_, log::Level::Error, kTraceFailureTarget, "response failed",
                           {{"classification", classification}, {"latency", latency}});
        }
    }

private:
    std::chrono::steady_clock::time_point start_;
    log::SpanContext span_;
    std::shared_ptr<const std::atomic<bool>> abandoned_;
};

}  // namespace

// Each layer exists twice over the same rules: as a coroutine, for a request
// whose handler waits, and as a plain call (the `_now` ones) for the others,
// which thus cost no coroutine frame. The coroutines each hold their share of
// the router's state (`self`), never a reference into the Router.
struct Router::Impl {
    HandlerContext context;
    CorsPolicy cors;
    std::vector<Route> routes;

    const Route* find(std::string_view path) const {
        for (const auto& r : routes)
            if (r.path == path) return &r;
        return nullptr;
    }

    // The one decision between answering at once and waiting. OPTIONS, which
    // the CORS layer answers before any route, is served by no route and so
    // is always answered at once.
    Destination destination(const HttpRequest& request) const {
        const Route* route = find(target_path(request.target));
        if (!route || !route->serves(request.method)) return AtOnce{route, nullptr};
        if (const auto* later = std::get_if<RouteHandler>(&route->handler)) return Waiting{later};
        return AtOnce{route, std::get<AnswerNow>(route->handler)};
    }

    // The innermost step: a route's plain handler, or the 404/405 answer.
    HttpResponse endpoint_now(const HttpRequest& request, AtOnce at) const {
        if (!at.handler) return refusal(at.route);
        HttpResponse response = at.handler(context, request);
        strip_for_head(request, response);
        return response;
    }

    // The same for any request, waiting when its destination does.
    static Task<HttpResponse> endpoint(std::shared_ptr<const Impl> self, const HttpRequest& request) {
        const Destination to = self->destination(request);
        if (const auto* at = std::get_if<AtOnce>(&to)) co_return self->endpoint_now(request, *at);
        HttpResponse response = co_await (*std::get<Waiting>(to).handler)(self->context, request);
        strip_for_head(request, response);
        co_return response;
    }

    static Task<HttpResponse> cors_layer(std::shared_ptr<const Impl> self, const HttpRequest& request) {
        std::optional<std::string> origin = self->cors.allow_origin(request);
        if (request.method == "OPTIONS") co_return CorsPolicy::preflight(origin);
        HttpResponse response = co_await endpoint(std::move(self), request);
        CorsPolicy::add_headers(response, origin);
        co_return response;
    }

    HttpResponse cors_layer_now(const HttpRequest& request, AtOnce at) const {
        std::optional<std::string> origin = cors.allow_origin(request);
        if (request.method == "OPTIONS") return CorsPolicy::preflight(origin);
        HttpResponse response = endpoint_now(request, at);
        CorsPolicy::add_headers(response, origin);
        return response;
    }

    // The outermost layer, which owns the request: its trace span and events
    // around the request log, around the CORS layer.
    static Task<HttpResponse> trace_layer(std::shared_ptr<const Impl> self, HttpRequest request) {
        RequestTrace trace(request);
        Next next = [self = std::move(self)](const HttpRequest& r) { return cors_layer(self, r); };
        HttpResponse response;
        if (trace.span()) {
            // The span is recorded: the inner layers run inside it.
            SpanExecutor in_span(co_await asio::this_coro::executor, trace.span());
            Task<HttpResponse> chain = log_requests(std::move(request), std::move(next));
            response = co_await asio::co_spawn(in_span, std::move(chain), asio::use_awaitable);
        } else {
            response = co_await log_requests(std::move(request), std::move(next));
        }
        trace.finish(response);
        co_return response;
    }

    HttpResponse log_layer_now(const HttpRequest& request, AtOnce at) const {
        const auto start = std::chrono::steady_clock::now();
        HttpResponse response = cors_layer_now(request, at);
        log_request_line(request, response, start);
        return response;
    }

    HttpResponse trace_layer_now(HttpRequest& request, AtOnce at) const {
        RequestTrace trace(request);
        HttpResponse response;
        {
            // The inner layers run inside the span; nothing here waits.
            log::SpanScope in_span(trace.span());
            response = log_layer_now(request, at);
        }
        trace.finish(response);
        return response;
    }
};

Router::Router(DriverConfig config, DeviceAccess device) {
    auto impl = std::make_shared<Impl>();
    impl->cors = CorsPolicy::from(config.cors_origins);
    impl->context = HandlerContext{std::make_shared<const DriverConfig>(std::move(config)),
                                   std::make_shared<const DeviceAccess>(std::move(device))};
    auto get = [](Task<HttpResponse> (*h)(HandlerContext)) {
        return [h](HandlerContext ctx, const HttpRequest&) { return h(std::move(ctx)); };
    };
    const AnswerNow health = [](const HandlerContext& ctx, const HttpRequest&) { return health_handler(ctx); };
    impl->routes.push_back({"/health", RouteKind::Get, health});
    impl->routes.push_back({"/check", RouteKind::Get, get(&check_handler)});
    impl->routes.push_back({"/ports", RouteKind::Get, get(&ports_handler)});
    impl->routes.push_back({"/info", RouteKind::Get, get(&info_handler)});
    impl->routes.push_back({"/bill", RouteKind::Post, RouteHandler([](HandlerContext ctx, const HttpRequest& request) {
                                return bill_endpoint(std::move(ctx), request);
                            })});
    impl_ = std::move(impl);
}

Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

Task<HttpResponse> Router::handle(HttpRequest request) const { return Impl::trace_layer(impl_, std::move(request)); }

std::optional<HttpResponse> Router::handle_now(HttpRequest& request) const {
    const Destination to = impl_->destination(request);
    const auto* at = std::get_if<AtOnce>(&to);
    if (!at) return std::nullopt;
    return impl_->trace_layer_now(request, *at);
}

bool Router::reads_body(const HttpRequest& head) const {
    if (head.method != "POST") return false;
    const Route* route = impl_->find(target_path(head.target));
    return route && route->kind == RouteKind::Post && is_json_content_type(head.header("content-type"));
}

std::shared_ptr<const Router> build_router(const DriverConfig& config, DeviceAccess device) {
    return std::make_shared<const Router>(config, std::move(device));
}

std::shared_ptr<const Router> build_router() { return build_router(driver_config(), real_device_access()); }

}  // namespace norvex::http
