// The router: the route table, the 404/405 answers and HEAD, and the layers
// each request passes through on the way (trace span, request log, CORS).
#include "http/router.hpp"

#include <functional>
#include <string>
#include <string_view>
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

using RouteHandler = std::function<Task<HttpResponse>(HandlerContext, HttpRequest)>;

struct Route {
    std::string path;
    RouteKind kind;
    RouteHandler handler;
    bool waits;  // on the device or the blocking pool
};

std::string_view version_text(unsigned version) { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

}  // namespace

// The layers are coroutines that each hold their share of the router's
// state (`self`), never a reference into the Router.
struct Router::Impl {
    HandlerContext context;
    CorsPolicy cors;
    std::vector<Route> routes;

    const Route* find(std::string_view path) const {
        for (const auto& r : routes)
            if (r.path == path) return &r;
        return nullptr;
    }

    // The innermost step: a route's handler, or the 404/405 answer.
    static Task<HttpResponse> endpoint(std::shared_ptr<const Impl> self, HttpRequest request) {
        const Route* route = self->find(target_path(request.target));
        if (!route) co_return HttpResponse{404, {}, {}};
        if (route->kind == RouteKind::Get) {
            bool head = request.method == "HEAD";
            if (request.method != "GET" && !head) co_return HttpResponse{405, {{"allow", "GET,HEAD"}}, {}};
            HttpResponse response = co_await route->handler(self->context, std::move(request));
            if (head) {
                // Same status and headers, the length of the body it would have had.
                response.headers.emplace_back("content-length", std::to_string(response.body.size()));
                response.body.clear();
            }
            co_return response;
        }
        if (request.method != "POST") co_return HttpResponse{405, {{"allow", "POST"}}, {}};
        co_return co_await route->handler(self->context, std::move(request));
    }

    static Task<HttpResponse> cors_layer(std::shared_ptr<const Impl> self, HttpRequest request) {
        std::optional<std::string> origin = self->cors.allow_origin(request);
        if (request.method == "OPTIONS") co_return CorsPolicy::preflight(origin);
        HttpResponse response = co_await endpoint(std::move(self), std::move(request));
        CorsPolicy::add_headers(response, origin);
        co_return response;
    }

    // The outermost layer: the request's debug span and events, and an
    // error record for every 5xx answer.
    static Task<HttpResponse> trace_layer(std::shared_ptr<const Impl> self, HttpRequest request) {
        auto start = std::chrono::steady_clock::now();
        // The span's fields are only built when the span can show.
        if (record_wanted(log::Level::Debug, kTraceTarget))
            request.span = log::make_span(log::Level::Debug, kTraceTarget, "request",
                                          {{"method", request.method},
                                           {"uri", request.target},
                                           {"version", std::string(version_text(request.version))}});
        else
            request.span = log::current_spans();
        log::SpanContext span = request.span;
        auto abandoned = request.abandoned;
        emit_record_in(span, log::Level::Debug, kTraceRequestTarget, "started processing request");
        Next next = [self = std::move(self)](HttpRequest r) { return cors_layer(self, std::move(r)); };
        HttpResponse response;
        if (span) {
            // The span is recorded: the inner layers run inside it.
            SpanExecutor in_span(co_await asio::this_coro::executor, span);
            Task<HttpResponse> chain = log_requests(std::move(request), std::move(next));
            response = co_await asio::co_spawn(in_span, std::move(chain), asio::use_awaitable);
        } else {
            response = co_await log_requests(std::move(request), std::move(next));
        }
        // An answer that nobody will receive is neither finished nor failed.
        if (is_abandoned(abandoned)) co_return response;
        const bool failed = response.status >= 500 && response.status <= 599;
        if (!failed && !record_wanted(log::Level::Debug, kTraceResponseTarget)) co_return response;
        std::string latency = std::to_string(elapsed_ms(start, std::chrono::steady_clock::now())) + " ms";
        emit_record_in(span, log::Level::Debug, kTraceResponseTarget, "finished processing request",
                       {{"latency", latency}, {"status", std::to_string(response.status)}});
        if (failed) {
            std::string classification = "Status code: " + std::to_string(response.status);
            auto reason = reason_phrase(response.status);
            if (!reason.empty()) (classification += ' ') += reason;
            emit_record_in(span, log::Level::Error, kTraceFailureTarget, "response failed",
                           {{"classification", classification}, {"latency", latency}});
        }
        co_return response;
    }
};

Router::Router(DriverConfig config, DeviceAccess device) {
    auto impl = std::make_shared<Impl>();
    impl->cors = CorsPolicy::from(config.cors_origins);
    impl->context = HandlerContext{std::make_shared<const DriverConfig>(std::move(config)),
                                   std::make_shared<const DeviceAccess>(std::move(device))};
    auto get = [](Task<HttpResponse> (*h)(HandlerContext)) {
        return [h](HandlerContext ctx, HttpRequest) { return h(std::move(ctx)); };
    };
    impl->routes.push_back({"/health", RouteKind::Get, get(&health_handler), false});
    impl->routes.push_back({"/check", RouteKind::Get, get(&check_handler), true});
    impl->routes.push_back({"/ports", RouteKind::Get, get(&ports_handler), true});
    impl->routes.push_back({"/info", RouteKind::Get, get(&info_handler), true});
    impl->routes.push_back({"/bill", RouteKind::Post,
                            [](HandlerContext ctx, HttpRequest request) {
                                return bill_endpoint(std::move(ctx), std::move(request));
                            },
                            true});
    impl_ = std::move(impl);
}

Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

Task<HttpResponse> Router::handle(HttpRequest request) const { return Impl::trace_layer(impl_, std::move(request)); }

bool Router::reads_body(const HttpRequest& head) const {
    if (head.method != "POST") return false;
    const Route* route = impl_->find(target_path(head.target));
    return route && route->kind == RouteKind::Post && is_json_content_type(head.header("content-type"));
}

bool Router::waits(const HttpRequest& head) const {
    const Route* route = impl_->find(target_path(head.target));
    if (!route || !route->waits) return false;
    // A method the route does not serve gets its 405 at once, and OPTIONS is
    // answered by the CORS layer.
    if (route->kind == RouteKind::Get) return head.method == "GET" || head.method == "HEAD";
    return head.method == "POST";
}

std::shared_ptr<const Router> build_router(const DriverConfig& config, DeviceAccess device) {
    return std::make_shared<const Router>(config, std::move(device));
}

std::shared_ptr<const Router> build_router() { return build_router(driver_config(), real_device_access()); }

}  // namespace norvex::http
