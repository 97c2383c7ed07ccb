// The server on a real socket: HTTP/1.0 and 1.1 framing, keep-alive, HEAD,
// 100-continue, oversized bodies, bad input, and the listener bind.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/http_support.hpp"
#include "runtime/runtime.hpp"
#include "http/connection.hpp"
#include "http/listener.hpp"

namespace norvex {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Binds on loopback with port 0, so the system picks a free port, and reports that port through
// `bound` before serving. A test that waits on the promise's future therefore connects only once
// the listener exists. `value()` assumes the bind succeeded.
Task<void> start_server(std::shared_ptr<const http::Router> router, std::promise<unsigned short>* bound) {
    auto result = co_await http::bind_listener("127.0.0.1:0");
    auto& listener = result.value();
    bound->set_value(listener.local_port());
    co_await http::serve(std::move(listener), std::move(router));
}

// Counts occurrences of `what` in `text`. Because each search resumes one byte after the last
// match, overlapping matches count too: count("aaa", "aa") is 2.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each test gets a server on a fresh loopback port, started in SetUp on a two-worker runtime and
// backed by a fake device. Members are destroyed in reverse order of declaration, so the runtime
// goes before the device, the log capture and the config.
class ServerTest : public ::testing::Test {
protected:
    DriverConfig config;
    http_testing::FakeDevice device;
    http_testing::LogCapture quiet;
    Runtime runtime{2};
    unsigned short port = 0;
    // Never run: the client sockets built on it use blocking calls only.
    asio::io_context client_io;

    void SetUp() override {
        // Set before the router is built from the config; the mock flag shows up as "mock":true in
        // the health answer checked below.
        config.mcf_mock = true;
        std::promise<unsigned short> bound;
        auto future = bound.get_future();
        asio::co_spawn(runtime.io(), start_server(http::build_router(config, device.access()), &bound), asio::detached);
        // Blocks until start_server has bound and published its port.
        port = future.get();
    }

    // Tests that start a second server point `port` at it, and this helper follows.
    tcp::socket connect() {
        tcp::socket socket(client_io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        return socket;
    }

    // Sends the bytes and reads until the server closes.
    std::string exchange(const std::string& bytes) {
        tcp::socket socket = connect();
        asio::write(socket, asio::buffer(bytes));
        std::string out;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(out), ec);
        return out;
    }
};

// The first HTTP/1.1 request has no Connection header and is kept alive. The second asks for
// close, so exactly one "connection: close" appears and the server ends after the 404.
TEST_F(ServerTest, KeepAliveAndFraming) {
    std::string out = exchange(
        "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // `rfind(x, 0) == 0` is a starts-with test: the first answer must lead the output.
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_EQ(count(out, "HTTP/1.1 404 Not Found\r\n"), 1u) << out;
    EXPECT_EQ(count(out, "connection: close\r\n"), 1u) << out;

    // HTTP/1.0 is closed by default. The first request asks for keep-alive and gets it echoed. The
    // second has no header, so the server closes after it, and exactly one keep-alive header
    // appears across the two answers.
    out = exchange("GET /check HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /check HTTP/1.0\r\n\r\n");
    EXPECT_EQ(count(out, "HTTP/1.0 200 OK\r\n"), 2u) << out;
    EXPECT_EQ(count(out, "connection: keep-alive\r\n"), 1u) << out;
    EXPECT_EQ(count(out, "{\"status\":\"Ready\"}"), 2u) << out;
}

// HEAD must announce the length a GET would have and send no body bytes.
TEST_F(ServerTest, HeadKeepsTheLengthAndSendsNoBody) {
    std::string out = exchange("HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    // A prefix match: it checks the length header is present and starts with the digit 1, not the
    // full value.
    EXPECT_NE(out.find("content-length: 1"), std::string::npos) << out;
    // The output ends at the blank line after the head, so no body bytes follow it.
    EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n") << out;
    EXPECT_EQ(count(out, "content-length"), 1u) << out;
}

// The whole answer as it leaves the connection, its date line aside: for
// the requests answered at once (health, HEAD, the preflight, 404, 405) and
// for one that waits on the device.
TEST_F(ServerTest, AnswersOnTheWireWithTheirCorsHeaders) {
    // Expected on every answer below, including those whose request carries no Origin header.
    const std::string cors = "access-control-allow-origin: *\r\n"
                             "vary: origin, access-control-request-method, access-control-request-headers\r\n";
    const std::string health =
        R"({"device":{"pid":"6119","vid":"03EB"},"mock":true,"status":"ok","timestamp":"1970-01-01T00:00:00+00:00","version":"1.0.0"})";
    // Each pair is a request and the exact bytes expected back. In the GET case the CORS headers
    // come before content-length; in the HEAD case content-length comes first. The comparison is
    // exact, so that order is part of what is checked.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /health HTTP/1.1\r\nHost: x\r\nOrigin: https://app.example\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n" + cors + "content-length: " +
             std::to_string(health.size()) + "\r\nconnection: close\r\n\r\n" + health},
        {"HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(health.size()) +
             "\r\n" + cors + "connection: close\r\n\r\n"},
        {"OPTIONS /bill HTTP/1.1\r\nHost: x\r\nOrigin: https://app.example\r\n"
         "Access-Control-Request-Method: POST\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + cors +
             "access-control-allow-methods: *\r\naccess-control-allow-headers: *\r\n"
             "content-length: 0\r\nconnection: close\r\n\r\n"},
        {"GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n" + cors + "content-length: 0\r\nconnection: close\r\n\r\n"},
        {"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nallow: GET,HEAD\r\n" + cors +
             "content-length: 0\r\nconnection: close\r\n\r\n"},
        {"GET /check HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n" + cors +
             "content-length: 18\r\nconnection: close\r\n\r\n{\"status\":\"Ready\"}"},
    };
    // Each case uses its own connection, and every request asks for close, so `exchange` returns
    // once its single answer is complete.
    for (const auto& [sent, expected] : cases) {
        std::string out = exchange(sent);
        const auto date = out.find("date: ");
        // The date changes from run to run. Its whole line, including its CRLF, is cut out, but
        // only when it lies inside the head. For example, "...\r\ndate: X\r\nvary..." becomes
        // "...\r\nvary...".
        if (date != std::string::npos && date < out.find("\r\n\r\n")) out.erase(date, out.find("\r\n", date) + 2 - date);
        EXPECT_EQ(out, expected) << sent;
    }
}

// Malformed or oversized input is answered with an error status or closed, and the server keeps
// serving other clients.
TEST_F(ServerTest, BadInputIsAnsweredOrClosedAndTheServerGoesOn) {
    tcp::socket silent = connect();  // sends nothing and stays open

    // The HTTP/2 connection preface gets no answer at all, only a close.
    EXPECT_EQ(exchange("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), "") << "HTTP/2 prior knowledge: closed unanswered";
    // A request line that begins with a control byte is refused with 400.
    EXPECT_EQ(exchange("\x01garbage garbage\r\n\r\n").rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    // A well-formed version the server does not speak (1.2, 3.0, 0.9) gets 505. A malformed one
    // (two digits, a letter, a wrong protocol name, a doubled space) gets 400. Either way the
    // answer itself is written as HTTP/1.1.
    struct VersionCase {
        const char* line;
        const char* status;
    } versions[] = {
        {"GET /health HTTP/1.2", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"GET /health HTTP/3.0", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"GET /health HTTP/0.9", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"GET /health HTTP/1.10", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /health HTTP/1.x", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /health HTTQ/1.2", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /health  HTTP/1.2", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& v : versions) {
        std::string answer = exchange(std::string(v.line) + "\r\nHost: x\r\n\r\n");
        EXPECT_EQ(answer.rfind(v.status, 0), 0u) << v.line << ": " << answer;
    }
    // One header field of 100,000 bytes exceeds the 64 KiB head limit tested further down, so the
    // answer is 431; only the status code is checked.
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n").rfind("HTTP/1.1 431 ", 0), 0u);

    // The declared length of 3,000,000 bytes is refused from the head alone, before any body is
    // sent.
    std::string big = "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 3000000\r\n\r\n";
    std::string out = exchange(big);
    EXPECT_EQ(out.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << out;
    // The 413 body names the reason, with the text checked literally here.
    EXPECT_NE(out.find("Failed to buffer the request body: length limit exceeded"), std::string::npos);

    // The whole body sent without waiting: the answer still arrives.
    out = exchange(big + std::string(3000000, ' '));
    EXPECT_EQ(out.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << out.substr(0, 200);
    // A 100,000-byte body on a route that never reads it must not stop the 200 from arriving.
    out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'));
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "a body nobody reads";

    // Each chunk is 0x100000 bytes (1 MiB), and the hex size line "100000" says so. Three of them
    // make 3 MiB, which is refused with 413 just as a declared Content-Length of that size is.
    std::string chunked = "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    out = exchange(chunked);
    EXPECT_EQ(out.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << out.substr(0, 200);

    // A JSON route given a body of type text/plain answers 415.
    out = exchange("POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(out.rfind("HTTP/1.1 415 Unsupported Media Type\r\n", 0), 0u) << out;

    out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "still serving, the silent client still open";
    EXPECT_TRUE(silent.is_open());
    // None of the bills above reached the device.
    EXPECT_EQ(device.certify_calls, 0);
}

// A bill request that asks for close, with a Content-Length that exactly matches the body.
std::string post_bill(const std::string& body) {
    return "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ServerTest, HostileBodiesGetAnAnswer) {
    std::string deep = "{\"isf\":\"A\",\"invoice_number\":\"1\",\"products\":" + std::string(100000, '[') +
                       std::string(100000, ']') + ",\"payments\":[]}";
    std::string out = exchange(post_bill(deep));
    EXPECT_TRUE(out.rfind("HTTP/1.1 400 ", 0) == 0 || out.rfind("HTTP/1.1 422 ", 0) == 0) << out.substr(0, 300);

    // The 0xFF byte can never occur in UTF-8, so the JSON parse fails and the 400 carries the
    // parser's message.
    const std::string bad_utf8 =
        "{\"isf\":\"\xff\",\"invoice_number\":\"1\",\"products\":[{\"label\":\"x\",\"tax\":\"A\",\"price\":1}],"
        "\"payments\":[{\"mode\":\"V\",\"amount\":1}]}";
    out = exchange(post_bill(bad_utf8));
    EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Failed to parse the request body as JSON: "), std::string::npos) << out;

    EXPECT_EQ(exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(device.certify_calls, 0);
}

// A certification that waits on the blocking pool does not hold up /health.
TEST_F(ServerTest, HealthAnswersWhileACertificationWaits) {
    // The promises sit behind shared pointers and the future is shared. That way the certify
    // lambda and the blocking job each copy a handle, and those handles stay valid on the pool
    // thread after this scope's locals go.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    DeviceAccess access = device.access();
    // Certification runs a job on the blocking pool. The job signals that it started, then waits
    // for the release. A failure to run the job is returned as the bill's error.
    access.certify = [released, started](InvoiceRequest) -> Task<Result<BillResult>> {
        std::function<void()> job = [released, started] {
            started->set_value();
            released.wait();
        };
        auto ran = co_await spawn_blocking(std::move(job));
        if (!ran.ok()) co_return std::move(ran).error();
        co_return BillResult{};
    };
    std::promise<unsigned short> bound;
    auto future = bound.get_future();
    // A second server on its own port is built with this access. The fixture's server keeps
    // running beside it.
    asio::co_spawn(runtime.io(), start_server(http::build_router(config, std::move(access)), &bound), asio::detached);
    unsigned short slow_port = future.get();

    const std::string body =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    std::string bill_answer;
    std::atomic<bool> answered{false};
    // The bill is sent from its own thread because the read blocks until the slow answer comes.
    // `answered` is set only after that read returns.
    std::thread client([&] {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), slow_port));
        asio::write(socket, asio::buffer(post_bill(body)));
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(bill_answer), ec);
        answered = true;
    });
    // From here on the job holds a pool thread and is parked on `released`.
    started->get_future().wait();
    // Points `exchange` at the slow server, so /health goes to the same server that is busy with
    // the bill.
    std::swap(port, slow_port);
    std::string health = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(health.rfind("HTTP/1.1 200 OK", 0), 0u) << health;
    EXPECT_FALSE(answered) << "the certification is still under way";
    release->set_value();
    client.join();
    // The fake returns a default BillResult once released, and that yields 200.
    EXPECT_EQ(bill_answer.rfind("HTTP/1.1 200 OK", 0), 0u) << bill_answer;
}

// A client that sends Expect: 100-continue must get the interim answer before it sends the body.
TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswer) {
    const std::string body =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer("POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                                     "Connection: close\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n"));
    std::string interim;
    // The server sends nothing beyond the interim answer until the body arrives, so the buffer
    // holds exactly that answer.
    asio::read_until(socket, asio::dynamic_buffer(interim), "\r\n\r\n");
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    asio::write(socket, asio::buffer(body));
    std::string out;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(out), ec);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    // The full bill reached the device exactly once.
    EXPECT_EQ(device.certify_calls, 1);
}

// Trailers are held to what the head left of the head's limit and refused
// as an oversized head is; a field the header store cannot hold must never
// reach it (it threw out of the read and ended the process).
TEST_F(ServerTest, TrailersCountAgainstTheHeadLimit) {
    const std::string body =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    // One chunk, its size written in hex by `%zx`, then the terminating zero-size chunk, the given
    // trailers, and the blank line.
    auto chunked = [&](const std::string& extra_head, const std::string& trailers) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        return "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n" +
               extra_head + "Connection: close\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n" + trailers + "\r\n";
    };
    // Lines of 39 bytes each ("X-T: ", 32 characters and a CRLF), repeated until the text reaches
    // at least 1 MiB. Each field is small, but together they far exceed the limit.
    std::string many_fields;
    while (many_fields.size() < 1024 * 1024) many_fields += "X-T: 0123456789abcdef0123456789abcdef\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"a small trailer", chunked("", "X-T: 1\r\n"), "HTTP/1.1 200 OK\r\n"},
        {"one field of 65,534 bytes", chunked("", "X-T: " + std::string(65534, 'a') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"a field name of 70,000 bytes", chunked("", std::string(70000, 'n') + ": 1\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"1 MiB of small fields", chunked("", many_fields), "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"head and trailers each under the limit, over it together",
         chunked("X-H: " + std::string(40000, 'h') + "\r\n", "X-T: " + std::string(30000, 't') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"a chunk line that never ends", "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(100000, 'e'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    // After each refusal, a fresh /health shows the server is still serving.
    for (const auto& c : cases) {
        std::string out = exchange(c.request);
        EXPECT_EQ(out.rfind(c.status, 0), 0u) << c.what << ": " << out.substr(0, 200);
        out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "after " << c.what;
    }
    // One certification, from the small trailer case.
    EXPECT_EQ(device.certify_calls, 1);
}

// A request may carry 100 fields in its head and trailers together; one more
// is refused as an oversized head is, however few bytes they take.
TEST_F(ServerTest, TheFieldCountIsCappedInHeadAndTrailersTogether) {
    const std::string body =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    // The single chunk's size line, shared by every chunked case.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%zx", body.size());
    // `count` fields in all, the given ones first, then fillers of the given form.
    auto fields = [](std::size_t count, std::vector<std::string> given, const std::string& filler) {
        std::string out;
        for (const auto& f : given) out += f + "\r\n";
        for (std::size_t i = given.size(); i < count; ++i) out += filler + "\r\n";
        return out;
    };
    const std::vector<std::string> health_fields = {"Host: x", "Connection: close"};
    const std::vector<std::string> chunked_fields = {"Host: x", "Content-Type: application/json",
                                                     "Transfer-Encoding: chunked", "Connection: close"};
    // A /health head with `count` fields in all: Host and Connection, then fillers.
    auto health = [&](std::size_t count, const std::string& filler) {
        return "GET /health HTTP/1.1\r\n" + fields(count, health_fields, filler) + "\r\n";
    };
    // A chunked bill whose head holds `head` fields and its trailers `trailers`.
    auto chunked = [&](std::size_t head, std::size_t trailers) {
        return "POST /bill HTTP/1.1\r\n" + fields(head, chunked_fields, "X-H: 1") + "\r\n" + hex + "\r\n" + body +
               "\r\n0\r\n" + fields(trailers, {}, "X-T: 1") + "\r\n";
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n", too_many = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    struct Case {
        std::string what;
        std::string request;
        const std::string& status;
    } cases[] = {
        {"100 fields in the head", health(100, "X-F: 1"), ok},
        {"101 fields in the head", health(101, "X-F: 1"), too_many},
        {"101 tiny fields in the head", health(101, "a:"), too_many},
        {"16,000 tiny fields in the head", health(16000, "a:"), too_many},
        {"100 fields in head and trailers", chunked(60, 40), ok},
        {"101 fields in head and trailers", chunked(60, 41), too_many},
        {"100 fields in the head and one trailer", chunked(100, 1), too_many},
    };
    int bills = 0;
    for (const auto& c : cases) {
        std::string out = exchange(c.request);
        EXPECT_EQ(out.rfind(c.status, 0), 0u) << c.what << ": " << out.substr(0, 200);
        if (c.request.rfind("POST", 0) == 0 && &c.status == &ok) ++bills;
        out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(out.rfind(ok, 0), 0u) << "after " << c.what;
    }
    EXPECT_EQ(device.certify_calls, bills);
}

// A client that sends `head + tail`, then `endless` over and over (when not
// empty) until it has read `statuses.size()` answers or the server closes;
// gives the status lines it read. A server that keeps taking input without
// answering is cut off after 20 s.
std::vector<std::string> statuses_of(tcp::socket& socket, const std::string& start, const std::string& endless,
                                     std::size_t wanted) {
    std::atomic<bool> done{false};
    std::mutex cut_mutex;
    std::condition_variable cut_wake;
    std::thread watchdog([&] {
        std::unique_lock lock(cut_mutex);
        // With a predicate, wait_for returns false only on timeout with `done` still false.
        // Shutting the socket then makes the blocked read and write both fail, so their threads
        // can end.
        if (!cut_wake.wait_for(lock, std::chrono::seconds(20), [&] { return done.load(); })) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
    });
    std::thread writer([&] {
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(start), ec);
        // A server that held all of it would exhaust memory; this bounds the test.
        for (std::size_t sent = 0; !ec && !endless.empty() && !done && sent < (256u << 20); sent += endless.size())
            asio::write(socket, asio::buffer(endless), ec);
    });
    std::string in;
    std::vector<std::string> lines;
    boost::system::error_code ec;
    while (!ec && lines.size() < wanted) {
        char chunk[4096];
        // On error, read_some returns 0 bytes, so nothing is appended and the loop ends on `ec`.
        in.append(chunk, socket.read_some(asio::buffer(chunk), ec));
        // Each answer here has a body of a few bytes at most: its status line
        // starts the text or follows the last one's end.
        for (auto at = in.find("HTTP/1.1 "); at != std::string::npos; at = in.find("HTTP/1.1 ")) {
            auto end = in.find("\r\n", at);
            // The status line is not complete yet: wait for more bytes.
            if (end == std::string::npos) break;
            lines.push_back(in.substr(at, end - at));
            // Keeps the line's CRLF, so the next search starts after this status line and cannot
            // find it again.
            in.erase(0, end);
        }
    }
    {
        std::lock_guard lock(cut_mutex);
        done = true;
    }
    cut_wake.notify_all();
    watchdog.join();
    boost::system::error_code ignored;
    // The writer may be blocked in a write the server no longer drains. Shutting the socket makes
    // that write fail, so the join below can complete.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    writer.join();
    return lines;
}

// One rule for the head's limit at every size: the request line, fields and
// blank line may hold 64 KiB, and the chunk lines and trailers share what the
// head left; body bytes flow whatever is left. Input that keeps coming is
// answered, not stored.
TEST_F(ServerTest, TheFramingLimitIsExactAtItsEdges) {
    // 64 KiB, i.e. 65,536 bytes.
    constexpr std::size_t kLimit = 64 * 1024;
    const std::string body =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%zx", body.size());
    const std::string trailer = "X-T: 1\r\n";
    const std::string chunked_tail = std::string(hex) + "\r\n" + body + "\r\n0\r\n" + trailer + "\r\n";
    // The bytes of the chunked tail other than the body: the hex size line, the CRLF after the
    // body, the zero-size chunk, the trailer and the final blank line.
    const std::size_t chunk_framing = chunked_tail.size() - body.size();
    const std::string short_line = "POST /bill HTTP/1.1\r\n";
    // A request line over 8,000 bytes long, to show that the request line counts toward the limit
    // like the fields do.
    const std::string long_line = "POST /bill?" + std::string(8000, 'q') + " HTTP/1.1\r\n";
    // A head of exactly `size` bytes: the request line, the fields, a padding
    // field and the blank line.
    auto head = [](std::size_t size, const std::string& line, const std::string& fields) {
        std::string out = line + fields + "X-Pad: ";
        out += std::string(size - out.size() - 4, 'a') + "\r\n\r\n";
        return out;
    };
    const std::string length_fields =
        "Host: x\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string chunked_fields = "Host: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
    const std::string ok = "HTTP/1.1 200 OK", too_big = "HTTP/1.1 431 Request Header Fields Too Large";
    // Sent over and over in the cases that keep the input coming.
    const std::string endless(64 * 1024, 'a');

    struct Case {
        std::string what;
        std::string start;        // sent once
        std::string endless;      // then sent over and over, when not empty
        std::vector<std::string> statuses;
    };
    std::vector<Case> cases;
    for (const std::string* line : {&short_line, &long_line}) {
        const std::string which = line == &short_line ? "short line, " : "long line, ";
        // Just under, at and just over the limit. kLimit plus the request line's length tests that
        // the line is counted too: without the line, that head would be exactly kLimit.
        const std::size_t sizes[] = {kLimit - 1, kLimit, kLimit + 1, kLimit + line->size()};
        for (std::size_t size : sizes) {
            const std::string at = which + "head of " + std::to_string(size) + ": ";
            const bool fits = size <= kLimit;
            // A body: the rest of the limit is not needed for it.
            cases.push_back({at + "a body", head(size, *line, length_fields + "Connection: close\r\n") + body, "",
                             {fits ? ok : too_big}});
            // The first chunk line no longer fits in what the head left.
            cases.push_back({at + "a chunked body", head(size, *line, chunked_fields) + chunked_tail, "", {too_big}});
            // "5;" opens a chunk extension that the endless 'a' bytes never close.
            cases.push_back({at + "an endless chunk extension", head(size, *line, chunked_fields) + "5;", endless,
                             {too_big}});
            // After the answer, the endless bytes are a next head that never ends.
            cases.push_back({at + "endless further bytes", head(size, *line, length_fields) + body, endless,
                             fits ? std::vector<std::string>{ok, too_big} : std::vector<std::string>{too_big}});
        }
        // The chunk lines and the trailer exactly in what the head left, then one byte over.
        cases.push_back({which + "chunk lines and trailer fill the limit",
                         head(kLimit - chunk_framing, *line, chunked_fields + "Connection: close\r\n") + chunked_tail,
                         "",
                         {ok}});
        cases.push_back({which + "chunk lines and trailer one byte over",
                         head(kLimit - chunk_framing + 1, *line, chunked_fields + "Connection: close\r\n") +
                             chunked_tail,
                         "",
                         {too_big}});
    }
    // A head that never ends, and a small one before endless further bytes.
    cases.push_back({"a head that never ends", "GET /health HTTP/1.1\r\nX: ", endless, {too_big}});
    cases.push_back({"a small head, then a trailer that never ends",
                     "POST /bill HTTP/1.1\r\n" + chunked_fields + "\r\n" + std::string(hex) + "\r\n" + body +
                         "\r\n0\r\nX-T: ",
                     endless,
                     {too_big}});

    int answered_bills = 0;
    for (const auto& c : cases) {
        tcp::socket socket = connect();
        std::vector<std::string> got = statuses_of(socket, c.start, c.endless, c.statuses.size());
        EXPECT_EQ(got, c.statuses) << c.what;
        // Every case whose first expected status is 200 is a bill, so this counts the bills that
        // reached the device.
        if (!got.empty() && got.front() == ok) ++answered_bills;
        std::string out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "after " << c.what;
    }
    // Each answered bill certified exactly once, and no refused one.
    EXPECT_EQ(device.certify_calls, answered_bills);
}

// A handler that throws ends its own connection, unanswered and without a
// request line, with one error record; the server goes on. Both the routes
// that wait on the device and those answered at once.
TEST_F(ServerTest, AnExceptionEndsItsConnectionOnly) {
    DeviceAccess access = device.access();
    // The co_return makes this lambda a coroutine, so the exception comes out of the task it
    // returns.
    access.check = []() -> Task<Result<void>> {
        throw std::runtime_error("thrown by the device layer");
        co_return Result<void>();
    };
    // Not a coroutine: the exception comes straight out of the call. The /health route reaches it,
    // as the second case shows.
    access.now = []() -> std::chrono::system_clock::time_point { throw std::runtime_error("thrown by the clock"); };
    std::promise<unsigned short> bound;
    auto future = bound.get_future();
    // Replaces the fixture's port with this server's; the fixture's server keeps running unused.
    asio::co_spawn(runtime.io(), start_server(http::build_router(config, std::move(access)), &bound), asio::detached);
    port = future.get();
    const std::pair<const char*, const char*> cases[] = {{"/check", "thrown by the device layer"},
                                                         {"/health", "thrown by the clock"}};
    for (const auto& [path, text] : cases) {
        // The request does not ask for close, so the empty answer shows the server closed the
        // connection on the exception.
        EXPECT_EQ(exchange(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"), "") << path;
        // A route that touches neither throwing member, as its 200 shows; it proves the server
        // goes on.
        std::string out = exchange("GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
        // No access line is written for the failed request.
        EXPECT_TRUE(quiet.messages(std::string("[http] GET ") + path).empty()) << path;
        // Exactly one error record carries the exception's text.
        EXPECT_EQ(quiet.messages(std::string("connection error: ") + text, log::Level::Error).size(), 1u) << path;
    }
}

// A client that leaves while its answer is prepared: the request is dropped
// without a log line, its device work runs to its end, and the server goes
// on; bytes of a next request that come meanwhile are no departure.
class ServerAbandon : public ::testing::Test {
protected:
    http_testing::LogCapture capture;
    http_testing::FakeDevice device;
    // Optional so that the test can destroy the runtime partway through and then check the device
    // job's end.
    std::optional<Runtime> runtime{std::in_place, 2};
    unsigned short port = 0;
    asio::io_context client_io;
    // The first certification waits for `release`; `finished` once its job ended.
    std::promise<void> release_promise;
    std::shared_future<void> release = release_promise.get_future().share();
    std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    // Shared with the certify lambda so the test can read how many calls were made.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        DeviceAccess access = device.access();
        access.certify = [release = release, started = started, finished = finished,
                          calls = calls](InvoiceRequest) -> Task<Result<BillResult>> {
            // fetch_add returns the value before the increment, so only the first call blocks.
            // Later calls answer at once.
            if (calls->fetch_add(1) == 0) {
                std::function<void()> job = [release, started, finished] {
                    started->set_value();
                    release.wait();
                    finished->store(true);
                };
                auto ran = co_await spawn_blocking(std::move(job));
                if (!ran.ok()) co_return std::move(ran).error();
            }
            co_return BillResult{};
        };
        std::promise<unsigned short> bound;
        auto future = bound.get_future();
        asio::co_spawn(runtime->io(), start_server(http::build_router(DriverConfig{}, std::move(access)), &bound),
                       asio::detached);
        port = future.get();
    }
    // A job still parked on `release` would never end otherwise. The runtime is destroyed after
    // TearDown.
    void TearDown() override { release_job(); }
    void release_job() {
        // The exchange makes sure set_value runs once: a second set_value on a std::promise
        // throws.
        if (!released.exchange(true)) release_promise.set_value();
    }
    std::atomic<bool> released{false};

    tcp::socket connect() {
        tcp::socket socket(client_io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        return socket;
    }
    static std::string read_all(tcp::socket& socket) {
        std::string out;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(out), ec);
        return out;
    }
    static std::string bill_request(const char* connection) {
        const std::string body =
            R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
        return std::string("POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: ") +
               connection + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

TEST_F(ServerAbandon, AClientThatLeavesMidBillIsNotLogged) {
    tcp::socket leaving = connect();
    asio::write(leaving, asio::buffer(bill_request("close")));
    // From here on the first bill's job is parked on the pool thread.
    started->get_future().wait();
    // The end of its stream while the device works: the server closes the
    // connection without an answer, the job still under way.
    leaving.shutdown(tcp::socket::shutdown_send);
    // A server that waits for the job instead gets it released after a
    // generous limit, so that the test fails rather than hangs.
    std::promise<void> closed;
    // The watchdog releases the job after 20 s if the read below has not returned. This ends a
    // server that would otherwise wait on the job before closing.
    auto watchdog = std::async(std::launch::async, [this, left = closed.get_future()] {
        if (left.wait_for(std::chrono::seconds(20)) != std::future_status::ready) release_job();
    });
    EXPECT_EQ(read_all(leaving), "");
    // The server closed the connection while the job was still parked, so the close did not wait
    // for the job.
    EXPECT_FALSE(finished->load()) << "the connection ended only with the device job";
    closed.set_value();
    watchdog.wait();

    release_job();
    // The second call to certify answers at once, so this bill gets its 200.
    tcp::socket next = connect();
    asio::write(next, asio::buffer(bill_request("close")));
    std::string out = read_all(next);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    // Stopping the runtime lets the abandoned request's task run to its end.
    runtime.reset();
    EXPECT_TRUE(finished->load()) << "the device job ran to its end";
    // One call for the abandoned bill and one for the answered bill.
    EXPECT_EQ(calls->load(), 2);
    auto lines = capture.messages("[http] ");
    ASSERT_EQ(lines.size(), 1u) << "only the answered request is logged";
    // The one "[http] " line belongs to the second bill; the abandoned one left none.
    EXPECT_EQ(lines[0].rfind("[http] POST /bill → 200 (", 0), 0u) << lines[0];
}

TEST_F(ServerAbandon, APipelinedRequestIsNoDeparture) {
    tcp::socket client = connect();
    // The bill asks for keep-alive, so the server keeps reading while the device works.
    asio::write(client, asio::buffer(bill_request("keep-alive")));
    started->get_future().wait();
    // These bytes arrive while the bill is in progress. The server must not take them as the
    // client leaving.
    asio::write(client, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    release_job();
    std::string out = read_all(client);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    // The bill and the /health request each get a 200 on the same connection.
    EXPECT_EQ(count(out, "HTTP/1.1 200 OK\r\n"), 2u) << out;
    EXPECT_EQ(capture.messages("[http] POST /bill → 200").size(), 1u);
}

// A client that half-closes just as its answer is ready: the answer and the
// end of its stream reach the connection in the same turn. The answer is the
// connection's last and the connection closes; it must not wait for more
// input that can never come. One worker, held while both arrive, makes the tie.
TEST(ServerHalfClose, TheEndOfStreamThatComesWithTheAnswerEndsTheConnection) {
    http_testing::LogCapture quiet;
    http_testing::FakeDevice device;
    // A single worker, so a handler that blocks it holds every other task on the runtime.
    Runtime runtime{1};
    // `timer` points into the check coroutine's frame. It is valid while that coroutine awaits,
    // and the posted handler uses it to end the wait.
    struct Gate {
        asio::steady_timer* timer = nullptr;
        std::promise<void> started;
    };
    auto gate = std::make_shared<Gate>();
    DeviceAccess access = device.access();
    access.check = [gate]() -> Task<Result<void>> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
        gate->timer = &timer;
        gate->started.set_value();
        boost::system::error_code ec;
        // redirect_error stores the cancellation in `ec` instead of throwing, so the check returns
        // success.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return Result<void>();
    };
    std::promise<unsigned short> bound;
    auto future = bound.get_future();
    asio::co_spawn(runtime.io(), start_server(http::build_router(DriverConfig{}, std::move(access)), &bound),
                   asio::detached);
    const unsigned short port = future.get();

    const std::string check = "GET /check HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"a check", check},
        {"a check with a health request behind it", check + "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const auto& [what, bytes] : cases) {
        // A promise can be set only once, so each case gets a fresh one.
        gate->started = std::promise<void>();
        asio::io_context io;
        tcp::socket client(io);
        client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        asio::write(client, asio::buffer(bytes));
        gate->started.get_future().wait();

        // Hold the worker while the end of the stream lands and the device
        // answers; both are then taken before the connection runs again.
        std::promise<void> held, go;
        // Blocks the only worker until `go` is set, then cancels the timer. The device's answer
        // and the end of stream are then both pending when the connection next runs.
        asio::post(runtime.io(), [&held, released = go.get_future(), gate]() mutable {
            held.set_value();
            released.wait();
            gate->timer->cancel();
        });
        held.get_future().wait();
        // The half-close is sent while the worker is held.
        client.shutdown(tcp::socket::shutdown_send);
        // Gives the end of stream time to reach the server's socket before the worker is freed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        go.set_value();

        // A connection that stays open is cut off after a generous limit.
        std::promise<void> read_done;
        // Returns true only when it had to cut the connection after 20 s.
        auto watchdog = std::async(std::launch::async, [&client, done = read_done.get_future()] {
            if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return false;
            boost::system::error_code ignored;
            client.shutdown(tcp::socket::shutdown_both, ignored);
            return true;
        });
        std::string out;
        boost::system::error_code ec;
        asio::read(client, asio::dynamic_buffer(out), ec);
        read_done.set_value();
        EXPECT_FALSE(watchdog.get()) << what << ": the connection stayed open after its answer";
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << what << ": " << out;
        // Exactly one answer: in the second case the /health request behind the check is not
        // answered.
        EXPECT_EQ(count(out, "HTTP/1.1 "), 1u) << what << ": the answer is the last: " << out;
        EXPECT_NE(out.find("connection: close\r\n"), std::string::npos) << what << ": " << out;
    }
}

// bind_listener run to its end on `runtime`.
Expected<http::Listener, http::BindError> bind_on(Runtime& runtime, std::string address) {
    // Starts as an empty BindError and is overwritten by the task's result.
    Expected<http::Listener, http::BindError> out = http::BindError{};
    auto task = [](std::string a, Expected<http::Listener, http::BindError>* o) -> Task<void> {
        *o = co_await http::bind_listener(std::move(a));
    };
    // Runs the bind to completion on `runtime` and blocks until then.
    runtime.block_on(task(std::move(address), &out));
    return out;
}

TEST(ServerBind, AddressRules) {
    Runtime runtime{2};
    auto bind = [&](std::string address) { return bind_on(runtime, std::move(address)); };
    // Kept alive to the end of the test, so its port stays taken.
    auto taken = bind("127.0.0.1:0");
    ASSERT_TRUE(taken.ok()) << taken.error().text;
    unsigned short port = taken->local_port();

    // The same port again, while `taken` still holds it.
    auto again = bind("127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(again.ok()) << "the port is held";
    EXPECT_FALSE(again.error().text.empty());

    EXPECT_TRUE(bind("localhost:0").ok()) << "a name goes through the resolver";
    // The `.invalid` name does not resolve; the error carries the resolver's message.
    auto unknown = bind("no-such-host.invalid:1");
    ASSERT_FALSE(unknown.ok());
    EXPECT_FALSE(unknown.error().text.empty()) << "the resolver's own text";
    // An empty host is a name the resolver does not know, not "any" or the loopback.
    auto empty = bind(":0");
    ASSERT_FALSE(empty.ok()) << "an empty host bound port " << empty->local_port();
    EXPECT_EQ(empty.error().text, boost::system::error_code(boost::asio::error::host_not_found).message());
    // 99,999 is above 65,535, the largest TCP port.
    EXPECT_EQ(bind("127.0.0.1:99999").error().text, "invalid port value");
    // An address with no port at all.
    EXPECT_EQ(bind("127.0.0.1").error().text, "invalid socket address");
}

Task<void> serve_until_closed(std::shared_ptr<const http::Router> router,
                              std::promise<std::shared_ptr<http::Listener>>* bound, std::promise<void>* ended) {
    auto result = co_await http::bind_listener("127.0.0.1:0");
    // Shared so the test can close the listener while serve still holds it.
    auto listener = std::make_shared<http::Listener>(std::move(result).value());
    // Published before serving starts.
    bound->set_value(listener);
    co_await http::serve(listener, std::move(router));
    // Reached only once serve returns, which is what the tests wait for.
    ended->set_value();
}

// A server on a port of its own, serving until its listener is closed.
class ServerStop : public ::testing::Test {
protected:
    http_testing::LogCapture quiet;
    http_testing::FakeDevice device;
    Runtime runtime{2};
    std::promise<std::shared_ptr<http::Listener>> bound;
    std::promise<void> ended;

    // Blocks until the listener is bound, then hands it to the test.
    std::shared_ptr<http::Listener> start() {
        asio::co_spawn(runtime.io(),
                       serve_until_closed(http::build_router(DriverConfig{}, device.access()), &bound, &ended),
                       asio::detached);
        return bound.get_future().get();
    }
};

TEST_F(ServerStop, ClosingTheListenerEndsServing) {
    auto listener = start();
    tcp::endpoint at(asio::ip::address_v4::loopback(), listener->local_port());

    asio::io_context io;
    tcp::socket kept(io);
    kept.connect(at);
    // One answer first, so the connection is surely accepted before the close.
    asio::write(kept, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string first;
    asio::read_until(kept, asio::dynamic_buffer(first), "\"version\":\"1.0.0\"}");
    listener->close();
    // serve must return within 10 s of the listener closing.
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    tcp::socket late(io);
    boost::system::error_code ec;
    late.connect(at, ec);
    // The listener is closed, so a new connection is refused.
    EXPECT_TRUE(ec) << "nothing listens any more";

    // The connection accepted before the close is still served after it.
    asio::write(kept, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    std::string out;
    asio::read(kept, asio::dynamic_buffer(out), ec);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK", 0), 0u) << out;
}

// A stopped server's port binds again at once, although the connections it
// closed sit in TIME_WAIT on that port for a minute.
TEST_F(ServerStop, ThePortBindsAgainAfterAStop) {
    auto listener = start();
    const unsigned short port = listener->local_port();
    {
        // The server closes first: its side of the connection stays in TIME_WAIT.
        asio::io_context io;
        tcp::socket client(io);
        client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        // Connection: close makes the server close first.
        asio::write(client, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
        std::string out;
        boost::system::error_code ec;
        asio::read(client, asio::dynamic_buffer(out), ec);
        ASSERT_EQ(out.rfind("HTTP/1.1 200 OK", 0), 0u) << out;
    }
    listener->close();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // Binding the same port again succeeds even though the earlier connection closed on it.
    auto again = bind_on(runtime, "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(again.ok()) << again.error().text;
}

Task<void> serve_listener(std::shared_ptr<http::Listener> listener, std::shared_ptr<const http::Router> router,
                          std::promise<void>* ended) {
    co_await http::serve(std::move(listener), std::move(router));
    ended->set_value();
}

// Clients that reset their connection before it is accepted cost nothing:
// no record, no pause before the next client is answered.
TEST(ServerAccept, PeersThatResetBeforeTheAcceptAreNoError) {
    http_testing::LogCapture capture;
    http_testing::FakeDevice device;
    Runtime runtime{2};
    auto bound = bind_on(runtime, "127.0.0.1:0");
    // The listener is bound on the runtime but not served yet.
    auto listener = std::make_shared<http::Listener>(std::move(bound).value());
    const tcp::endpoint at(asio::ip::address_v4::loopback(), listener->local_port());

    // Connected and reset while nothing accepts yet: they wait in the
    // listen queue for the accept loop.
    asio::io_context io;
    for (int i = 0; i < 5; ++i) {
        tcp::socket client(io);
        client.connect(at);
        client.set_option(asio::socket_base::linger(true, 0));
        client.close();
    }
    std::promise<void> ended;
    asio::co_spawn(runtime.io(), serve_listener(listener, http::build_router(DriverConfig{}, device.access()), &ended),
                   asio::detached);

    tcp::socket client(io);
    client.connect(at);
    // The next real client must get its answer even though five reset connections lie ahead of it
    // in the queue.
    asio::write(client, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    std::string out;
    boost::system::error_code ec;
    asio::read(client, asio::dynamic_buffer(out), ec);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK", 0), 0u) << out;
    listener->close();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Every record is below Error level: the reset connections left no error behind.
    for (const auto& r : capture.records) EXPECT_LT(r.level, log::Level::Error) << r.target << ": " << r.message;
}

TEST(ServerWire, ResponseBytes) {
    // A 200 with one header and a 2-byte body.
    http::HttpResponse r{200, {{"content-type", "application/json"}}, "{}"};
    // Read from the answers expected, the options are: version 11 or 10, a flag that is false in
    // all three calls, keep-alive, and the date text. An empty date adds no date line. Keep-alive
    // on 1.1 adds no connection header, on 1.0 it adds "keep-alive", and keep-alive false adds
    // "close".
    EXPECT_EQ(http::serialize_response(r, {11, false, true, "D"}),
              "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\ndate: D\r\n\r\n{}");
    EXPECT_EQ(http::serialize_response(r, {10, false, true, ""}),
              "HTTP/1.0 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\nconnection: keep-alive\r\n\r\n{}");
    http::HttpResponse missing{404, {}, ""};
    EXPECT_EQ(http::serialize_response(missing, {11, false, false, ""}),
              "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    // The date is written with the weekday, in GMT.
    EXPECT_EQ(http::http_date(std::chrono::system_clock::time_point(std::chrono::seconds(784111777))),
              "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace norvex
