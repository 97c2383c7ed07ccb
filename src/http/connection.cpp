#include "http/connection.hpp"

#include <chrono>
#include <limits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <fmt/compile.h>

#include "base/unicode_text.hpp"
#include "http/handlers.hpp"

namespace norvex::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;

namespace {

// Room for the request line and headers; a bigger head gets 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// How much of an unread request is dropped before a connection is closed.
constexpr std::size_t kLingerLimit = 16 * 1024 * 1024;

bool expects_continue(const HttpRequest& request) {
    const std::string* expect = request.header("expect");
    return expect && text::ascii_iequal(*expect, "100-continue");
}

bool starts_with_h2_preface(const beast::flat_buffer& buffer) {
    static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n";
    auto data = buffer.data();
    std::string_view seen(static_cast<const char*>(data.data()), data.size());
    return seen.substr(0, kPreface.size()) == kPreface;
}

// The connection's socket, shared by the coroutines that work on it so that
// none of them refers to another's frame.
using SharedSocket = std::shared_ptr<tcp::socket>;

// Writes a bare answer to a request that never reached the router.
Task<void> write_bare(SharedSocket socket, unsigned status) {
    HttpResponse response{status, {}, {}};
    std::string bytes = serialize_response(response, WireOptions{11, false, false, http_date_now()});
    boost::system::error_code ec;
    co_await asio::async_write(*socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
}

// Closing a socket whose peer is still sending makes the system reset the
// connection, which can destroy the answer before the client reads it. So
// the sending side is shut first and what still arrives is read and dropped
// (up to a bound) until the client closes.
Task<void> linger(SharedSocket socket) {
    boost::system::error_code ec;
    socket->shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    char scratch[16384];
    std::size_t total = 0;
    while (total < kLingerLimit) {
        std::size_t n = co_await socket->async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        total += n;
    }
}

void close(tcp::socket& socket) {
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

Task<void> run_connection(SharedSocket socket, std::shared_ptr<const Router> router) {
    beast::flat_buffer buffer;
    for (;;) {
        bhttp::request_parser<bhttp::empty_body> head_parser;
        head_parser.header_limit(kHeaderLimit);
        // The body limit belongs to the route that reads the body (an empty
        // optional is compared as smaller than any length here, so no "none").
        head_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code ec;
        co_await bhttp::async_read_header(*socket, buffer, head_parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // A client that closes between requests or breaks off gets no
            // answer; a head that does not parse gets 400 (431 when too big).
            bool parse_fault = &ec.category() == &bhttp::make_error_code(bhttp::error::bad_target).category();
            if (!parse_fault || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) co_return;
            // The HTTP/2 prior-knowledge preface is closed without an answer.
            if (starts_with_h2_preface(buffer)) co_return;
            co_await write_bare(socket, ec == bhttp::error::header_limit ? 431 : 400);
            co_await linger(socket);
            co_return;
        }
        auto& head = head_parser.get();
        if (head.version() != 10 && head.version() != 11) {
            // Versions other than 1.0 and 1.1 are refused (2.0 only comes as
            // the preface, closed above).
            if (head.version() / 10 != 2) co_await write_bare(socket, 505);
            co_return;
        }

        HttpRequest request;
        request.method = std::string(head.method_string());
        request.target = std::string(head.target());
        request.version = head.version();
        for (const auto& field : head) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        bool keep_alive = head.keep_alive();
        bool unread_input = false;  // the client may still be sending this request

        if (!head_parser.is_done()) {
            if (router->reads_body(request)) {
                auto length = head_parser.content_length();
                if (length && *length > BILL_BODY_LIMIT) {
                    request.body_fault = BodyFault{true, "length limit exceeded"};
                    keep_alive = false;
                    unread_input = true;
                } else {
                    if (expects_continue(request) && request.version == 11) {
                        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                        co_await asio::async_write(*socket, asio::buffer(kContinue.data(), kContinue.size()),
                                                   asio::redirect_error(asio::use_awaitable, ec));
                        if (ec) co_return;
                    }
                    bhttp::request_parser<bhttp::string_body> body_parser(std::move(head_parser));
                    body_parser.body_limit(BILL_BODY_LIMIT);
                    co_await bhttp::async_read(*socket, buffer, body_parser, asio::redirect_error(asio::use_awaitable, ec));
                    if (ec == bhttp::error::body_limit) {
                        request.body_fault = BodyFault{true, "length limit exceeded"};
                        keep_alive = false;
                        unread_input = true;
                    } else if (ec) {
                        request.body_fault = BodyFault{false, ec.message()};
                        keep_alive = false;
                    }
                    request.body = std::move(body_parser.get().body());
                }
            } else {
                // Nobody reads this body: answer, then close rather than skip it.
                keep_alive = false;
                unread_input = true;
            }
        }

        bool head_only = request.method == "HEAD";
        unsigned version = request.version;
        HttpResponse response = co_await router->handle(std::move(request));
        std::string bytes = serialize_response(response, WireOptions{version, head_only, keep_alive, http_date_now()});
        co_await asio::async_write(*socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (!keep_alive) {
            if (unread_input) co_await linger(socket);
            co_return;
        }
    }
}

}  // namespace

Task<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router) {
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    try {
        co_await run_connection(shared, std::move(router));
    } catch (...) {
        // A connection that ends in an error ends quietly.
    }
    close(*shared);
}

std::string serialize_response(const HttpResponse& response, const WireOptions& options) {
    std::string out = fmt::format(FMT_COMPILE("HTTP/1.{} {} {}\r\n"), options.version == 10 ? 0 : 1,
                                  response.status, reason_phrase(response.status));
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
        if (header_name_equals(name, "content-length")) has_length = true;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (!has_length) out += fmt::format(FMT_COMPILE("content-length: {}\r\n"), response.body.size());
    if (!options.keep_alive && options.version == 11) out += "connection: close\r\n";
    if (options.keep_alive && options.version == 10) out += "connection: keep-alive\r\n";
    if (!options.date.empty()) out += fmt::format(FMT_COMPILE("date: {}\r\n"), options.date);
    out += "\r\n";
    if (!options.head_only) out += response.body;
    return out;
}

std::string http_date_now() {
    // The text changes once a second: each thread keeps the last one.
    thread_local long long cached_second = -1;
    thread_local std::string cached;
    auto now = std::chrono::system_clock::now();
    long long second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (second != cached_second) {
        cached = http_date(now);
        cached_second = second;
    }
    return cached;
}

}  // namespace norvex::http
