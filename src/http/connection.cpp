#include "http/connection.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string_view>
#include <limits>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>
#include <fmt/compile.h>

#include "base/unicode_text.hpp"
#include "http/handlers.hpp"
#include "http/request_parser.hpp"
#include "http/server_log.hpp"

namespace norvex::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;

namespace {

// The request's framing (request line, fields, blank line, then any chunk
// lines and trailers) may hold this much; more gets 431.
constexpr std::size_t kHeaderLimit = 64 * 1024;
// How much of an unread request is dropped before a connection is closed.
constexpr std::size_t kLingerLimit = 16 * 1024 * 1024;
// While an answer is prepared, the input buffer is filled up to this much
// (bytes of a next, pipelined request); beyond it the read side is left
// alone until the answer is out.
constexpr std::size_t kWatchLimit = 64 * 1024;
// The most one read takes in.
constexpr std::size_t kReadSize = 64 * 1024;
// The most of an answer's buffer that a connection keeps for the next one.
constexpr std::size_t kKeptOutput = 64 * 1024;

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

// A request line that is well formed but names another HTTP version than
// 1.0 or 1.1 (the parser refuses every such line alike).
bool names_other_version(const beast::flat_buffer& buffer) {
    auto data = buffer.data();
    std::string_view seen(static_cast<const char*>(data.data()), data.size());
    std::string_view line = seen.substr(0, seen.find("\r\n"));
    static constexpr std::string_view kName = " HTTP/";
    // Method, target and version, one space between each.
    if (std::count(line.begin(), line.end(), ' ') != 2 || line.size() < kName.size() + 3) return false;
    std::string_view tail = line.substr(line.size() - kName.size() - 3);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return tail.substr(0, kName.size()) == kName && digit(tail[kName.size()]) && tail[kName.size() + 1] == '.' &&
           digit(tail[kName.size() + 2]);
}

// One record for what ended a connection by an exception.
void log_connection_error(std::exception_ptr error) {
    std::string text = "unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    if (record_wanted(log::Level::Error, kServerTarget))
        emit_record(log::Level::Error, kServerTarget, fmt::format("connection error: {}", text));
}

// One connection's socket, its buffers and the request's parser, shared by
// the coroutines and handlers that work on it so that none of them refers to
// another's frame. The buffers serve one request after another, so that a
// request on a kept-alive connection allocates none of them. They all run on
// the connection's worker, an io_context run by one thread, which is what
// makes this state safe without a lock.
struct Wire {
    explicit Wire(tcp::socket s) : socket(std::move(s)), signal(socket.get_executor()) {}
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    tcp::socket socket;
    beast::flat_buffer buffer;  // input
    std::string output;         // the bytes of the answer being written
    HttpRequest request;        // the request being parsed or answered
    std::optional<RequestParser> parser;
    // The framing bytes of the current request taken so far.
    std::size_t framing = 0;

    // While an answer is being prepared: the read side is watched for the
    // client's departure, and `signal` wakes the connection (by a cancel)
    // when the watch or the answer has news.
    asio::steady_timer signal;
    bool watching = false;     // a watch read is under way
    bool keep_watching = false;
    bool client_gone = false;  // end of stream or an error on the read side
};
using SharedWire = std::shared_ptr<Wire>;

// Sleeps until the next cancel of the wire's signal.
Task<void> wait_signal(SharedWire wire) {
    wire->signal.expires_at(std::chrono::steady_clock::time_point::max());
    boost::system::error_code ec;
    co_await wire->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Feeds the parser from the buffered input and the socket until it has the
// head (`head_only`) or the whole message. The parser keeps an element that
// it waits for (the head, a chunk line, the trailers) in the buffer until it
// is whole; such framing is shown to it no further than what is left of
// kHeaderLimit for the request, so an element that cannot fit is refused
// (431) once that much is buffered, whatever its place, while body bytes are
// shown as they come. The connection thus holds at most the limit and one
// read. The parsing runs on this coroutine, so that anything it throws ends
// this connection alone.
Task<boost::system::error_code> read_into(SharedWire wire, bool head_only) {
    RequestParser& parser = *wire->parser;
    beast::flat_buffer& buffer = wire->buffer;
    boost::system::error_code ec;
    for (;;) {
        if (head_only ? parser.is_header_done() : parser.is_done()) co_return boost::system::error_code{};
        const bool framing = !parser.is_header_done() || (parser.chunked() && parser.chunk_left() == 0);
        const std::size_t room = kHeaderLimit - wire->framing;
        const std::size_t shown = framing ? std::min(buffer.size(), room) : buffer.size();
        if (buffer.size() > 0) {
            const std::size_t body_before = parser.request().body.size();
            ec = {};
            const std::size_t used = parser.put(asio::const_buffer(buffer.data().data(), shown), ec);
            buffer.consume(used);
            wire->framing += used - (parser.request().body.size() - body_before);
            if (!ec && used > 0) continue;
            if (ec && ec != bhttp::error::need_more) co_return ec;
            // The element waited for needs more than the room it was shown.
            if (framing && shown == room) co_return bhttp::error::header_limit;
        }
        std::size_t n = co_await wire->socket.async_read_some(buffer.prepare(beast::read_size(buffer, kReadSize)),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(n);
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return bhttp::error::end_of_stream;
            ec = {};
            parser.put_eof(ec);
            if (ec) co_return ec;
            continue;
        }
        if (ec) co_return ec;
    }
}

// Writes a bare answer to a request that never reached the router.
Task<void> write_bare(SharedWire wire, unsigned status) {
    HttpResponse response{status, {}, {}};
    std::string bytes = serialize_response(response, WireOptions{11, false, false, http_date_now()});
    boost::system::error_code ec;
    co_await asio::async_write(wire->socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
}

// Closing a socket whose peer is still sending makes the system reset the
// connection, which can destroy the answer before the client reads it. So
// the sending side is shut first and what still arrives is read and dropped
// (up to a bound) until the client closes.
Task<void> linger(SharedWire wire) {
    boost::system::error_code ec;
    wire->socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    char scratch[16384];
    std::size_t total = 0;
    while (total < kLingerLimit) {
        std::size_t n = co_await wire->socket.async_read_some(asio::buffer(scratch),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        total += n;
    }
}

void close(tcp::socket& socket) {
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// Reads ahead while an answer is prepared. Bytes of a next request stay in
// the buffer for its read, up to kWatchLimit; the end of the stream or an
// error means the client has gone.
void start_watch(const SharedWire& wire) {
    if (wire->buffer.size() >= kWatchLimit) return;
    wire->watching = true;
    std::size_t room = std::min(beast::read_size(wire->buffer, kReadSize), kWatchLimit - wire->buffer.size());
    wire->socket.async_read_some(wire->buffer.prepare(room), [wire](boost::system::error_code ec, std::size_t n) {
        wire->watching = false;
        wire->buffer.commit(n);
        if (ec != asio::error::operation_aborted) {
            if (ec || n == 0)
                wire->client_gone = true;
            else if (wire->keep_watching)
                start_watch(wire);
        }
        wire->signal.cancel();
    });
}

// Runs a request that waits on the device through the router while the
// client is watched. Nothing when the client left before the answer was
// ready: the request is then abandoned (not logged, its device work still
// run to its end) and the connection ends without an answer. What the
// handling threw is thrown here, or logged when nobody waits for it.
Task<std::optional<HttpResponse>> answer(SharedWire wire, std::shared_ptr<const Router> router, HttpRequest request) {
    // Like the wire, touched only on the connection's worker.
    struct Outcome {
        bool finished = false;
        std::optional<HttpResponse> response;
        std::exception_ptr failure;
        std::atomic<bool> abandoned{false};
    };
    auto outcome = std::make_shared<Outcome>();
    // The request's flag lives in the outcome: one allocation per request.
    request.abandoned = std::shared_ptr<const std::atomic<bool>>(outcome, &outcome->abandoned);
    auto executor = co_await asio::this_coro::executor;
    auto handling = router->handle(std::move(request));  // named first: see spawn_blocking
    asio::co_spawn(executor, std::move(handling), [wire, outcome](std::exception_ptr error, HttpResponse response) {
        if (error && outcome->abandoned.load())
            log_connection_error(error);
        else if (error)
            outcome->failure = error;
        else
            outcome->response = std::move(response);
        outcome->finished = true;
        wire->signal.cancel();
    });
    // The handler runs first: an answer that is ready at once (a refused
    // invoice) needs no watch.
    co_await asio::post(executor, asio::use_awaitable);
    if (!outcome->finished) {
        wire->keep_watching = true;
        start_watch(wire);
        while (!outcome->finished && !wire->client_gone) co_await wait_signal(wire);
        wire->keep_watching = false;
        if (!outcome->finished) {
            outcome->abandoned.store(true);
            co_return std::nullopt;
        }
        if (wire->watching) {
            boost::system::error_code ignored;
            wire->socket.cancel(ignored);
            while (wire->watching) co_await wait_signal(wire);
        }
    }
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    co_return std::move(outcome->response);
}

Task<void> run_connection(SharedWire wire, std::shared_ptr<const Router> router) {
    for (;;) {
        wire->framing = 0;
        auto& parser = wire->parser.emplace(wire->request);
        // The head's limit is kept by read_into, counting the request line.
        parser.header_limit(std::numeric_limits<std::uint32_t>::max());
        // The body limit belongs to the route that reads the body (an empty
        // optional is compared as smaller than any length here, so no "none").
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code ec = co_await read_into(wire, true);
        if (ec) {
            // A client that closes between requests or breaks off gets no
            // answer; a head that does not parse gets 400 (431 when too big,
            // 505 for a well-formed request line of another version).
            bool parse_fault = &ec.category() == &bhttp::make_error_code(bhttp::error::bad_target).category();
            if (!parse_fault || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) co_return;
            // The HTTP/2 prior-knowledge preface is closed without an answer.
            if (starts_with_h2_preface(wire->buffer)) co_return;
            unsigned status = 400;
            if (ec == bhttp::error::header_limit)
                status = 431;
            else if (ec == bhttp::error::bad_version && names_other_version(wire->buffer))
                status = 505;
            co_await write_bare(wire, status);
            co_await linger(wire);
            co_return;
        }

        HttpRequest& request = parser.request();
        bool keep_alive = parser.keep_alive();
        bool unread_input = false;  // the client may still be sending this request

        if (!parser.is_done()) {
            if (router->reads_body(request)) {
                auto length = parser.content_length();
                if (length && *length > BILL_BODY_LIMIT) {
                    request.body_fault = BodyFault{true, "length limit exceeded"};
                    keep_alive = false;
                    unread_input = true;
                } else {
                    if (expects_continue(request) && request.version == 11) {
                        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                        co_await asio::async_write(wire->socket, asio::buffer(kContinue.data(), kContinue.size()),
                                                   asio::redirect_error(asio::use_awaitable, ec));
                        if (ec) co_return;
                    }
                    parser.body_limit(BILL_BODY_LIMIT);
                    ec = co_await read_into(wire, false);
                    if (ec == bhttp::error::header_limit) {
                        // Chunk lines or trailers over what the head left: refused as a head would be.
                        co_await write_bare(wire, 431);
                        co_await linger(wire);
                        co_return;
                    }
                    if (ec == bhttp::error::body_limit) {
                        request.body_fault = BodyFault{true, "length limit exceeded"};
                        keep_alive = false;
                        unread_input = true;
                    } else if (ec) {
                        request.body_fault = BodyFault{false, ec.message()};
                        keep_alive = false;
                    }
                }
            } else {
                // Nobody reads this body: answer, then close rather than skip it.
                keep_alive = false;
                unread_input = true;
            }
        }

        bool head_only = request.method == "HEAD";
        unsigned version = request.version;
        std::optional<HttpResponse> response = router->handle_now(request);
        if (!response) {
            response = co_await answer(wire, router, std::move(request));
            if (!response) co_return;
            // The end of the client's stream came with the answer: it is the
            // last. No read may follow an end of stream (with epoll, such a
            // read waits for a readiness event that never comes), and there
            // is nothing left to drain.
            if (wire->client_gone) {
                keep_alive = false;
                unread_input = false;
            }
        }
        wire->output.clear();
        serialize_response(wire->output, *response, WireOptions{version, head_only, keep_alive, http_date_now()});
        co_await asio::async_write(wire->socket, asio::buffer(wire->output),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // A rare large answer does not stay held by a connection that goes on.
        if (wire->output.capacity() > kKeptOutput) std::string().swap(wire->output);
        if (!keep_alive) {
            if (unread_input) co_await linger(wire);
            co_return;
        }
    }
}

}  // namespace

Task<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router) {
    auto wire = std::make_shared<Wire>(std::move(socket));
    try {
        co_await run_connection(wire, std::move(router));
    } catch (...) {
        // What its parsing or handling threw ends this connection alone.
        log_connection_error(std::current_exception());
    }
    close(wire->socket);
}

std::string serialize_response(const HttpResponse& response, const WireOptions& options) {
    std::string out;
    serialize_response(out, response, options);
    return out;
}

void serialize_response(std::string& out, const HttpResponse& response, const WireOptions& options) {
    auto to = std::back_inserter(out);
    fmt::format_to(to, FMT_COMPILE("HTTP/1.{} {} {}\r\n"), options.version == 10 ? 0 : 1, response.status,
                   reason_phrase(response.status));
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
        if (header_name_equals(name, "content-length")) has_length = true;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (!has_length) fmt::format_to(to, FMT_COMPILE("content-length: {}\r\n"), response.body.size());
    if (!options.keep_alive && options.version == 11) out += "connection: close\r\n";
    if (options.keep_alive && options.version == 10) out += "connection: keep-alive\r\n";
    if (!options.date.empty()) {
        out += "date: ";
        out += options.date;
        out += "\r\n";
    }
    out += "\r\n";
    if (!options.head_only) out += response.body;
}

std::string_view http_date_now() {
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
