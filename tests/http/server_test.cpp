// The server on a real socket: HTTP/1.0 and 1.1 framing, keep-alive, HEAD,
// 100-continue, oversized bodies, bad input, and the listener bind.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "http/http_support.hpp"
#include "runtime/runtime.hpp"
#include "http/connection.hpp"
#include "http/listener.hpp"

namespace norvex {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

Task<void> start_server(std::shared_ptr<const http::Router> router, std::promise<unsigned short>* bound) {
    auto result = co_await http::bind_listener("127.0.0.1:0");
    auto& listener = result.value();
    bound->set_value(listener.local_port());
    co_await http::serve(std::move(listener), std::move(router));
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ServerTest : public ::testing::Test {
protected:
    DriverConfig config;
    http_testing::FakeDevice device;
    http_testing::LogCapture quiet;
    Runtime runtime{2};
    unsigned short port = 0;
    asio::io_context client_io;

    void SetUp() override {
        config.mcf_mock = true;
        std::promise<unsigned short> bound;
        auto future = bound.get_future();
        asio::co_spawn(runtime.io(), start_server(http::build_router(config, device.access()), &bound), asio::detached);
        port = future.get();
    }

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

TEST_F(ServerTest, KeepAliveAndFraming) {
    std::string out = exchange(
        "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_EQ(count(out, "HTTP/1.1 404 Not Found\r\n"), 1u) << out;
    EXPECT_EQ(count(out, "connection: close\r\n"), 1u) << out;

    out = exchange("GET /check HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /check HTTP/1.0\r\n\r\n");
    EXPECT_EQ(count(out, "HTTP/1.0 200 OK\r\n"), 2u) << out;
    EXPECT_EQ(count(out, "connection: keep-alive\r\n"), 1u) << out;
    EXPECT_EQ(count(out, "{\"status\":\"Ready\"}"), 2u) << out;
}

TEST_F(ServerTest, HeadKeepsTheLengthAndSendsNoBody) {
    std::string out = exchange("HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("content-length: 1"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n") << out;
    EXPECT_EQ(count(out, "content-length"), 1u) << out;
}

TEST_F(ServerTest, BadInputIsAnsweredOrClosedAndTheServerGoesOn) {
    tcp::socket silent = connect();  // sends nothing and stays open

    EXPECT_EQ(exchange("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), "") << "HTTP/2 prior knowledge: closed unanswered";
    EXPECT_EQ(exchange("\x01garbage garbage\r\n\r\n").rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n").rfind("HTTP/1.1 431 ", 0), 0u);

    std::string big = "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 3000000\r\n\r\n";
    std::string out = exchange(big);
    EXPECT_EQ(out.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Failed to buffer the request body: length limit exceeded"), std::string::npos);

    // The whole body sent without waiting: the answer still arrives.
    out = exchange(big + std::string(3000000, ' '));
    EXPECT_EQ(out.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << out.substr(0, 200);
    out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'));
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "a body nobody reads";

    std::string chunked = "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    out = exchange(chunked);
    EXPECT_EQ(out.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << out.substr(0, 200);

    out = exchange("POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(out.rfind("HTTP/1.1 415 Unsupported Media Type\r\n", 0), 0u) << out;

    out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "still serving, the silent client still open";
    EXPECT_TRUE(silent.is_open());
    EXPECT_EQ(device.certify_calls, 0);
}

std::string post_bill(const std::string& body) {
    return "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ServerTest, HostileBodiesGetAnAnswer) {
    std::string deep = "{\"isf\":\"A\",\"invoice_number\":\"1\",\"products\":" + std::string(100000, '[') +
                       std::string(100000, ']') + ",\"payments\":[]}";
    std::string out = exchange(post_bill(deep));
    EXPECT_TRUE(out.rfind("HTTP/1.1 400 ", 0) == 0 || out.rfind("HTTP/1.1 422 ", 0) == 0) << out.substr(0, 300);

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
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    DeviceAccess access = device.access();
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
    asio::co_spawn(runtime.io(), start_server(http::build_router(config, std::move(access)), &bound), asio::detached);
    unsigned short slow_port = future.get();

    const std::string body =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    std::string bill_answer;
    std::atomic<bool> answered{false};
    std::thread client([&] {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), slow_port));
        asio::write(socket, asio::buffer(post_bill(body)));
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(bill_answer), ec);
        answered = true;
    });
    started->get_future().wait();
    std::swap(port, slow_port);
    std::string health = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(health.rfind("HTTP/1.1 200 OK", 0), 0u) << health;
    EXPECT_FALSE(answered) << "the certification is still under way";
    release->set_value();
    client.join();
    EXPECT_EQ(bill_answer.rfind("HTTP/1.1 200 OK", 0), 0u) << bill_answer;
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswer) {
    const std::string body =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer("POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                                     "Connection: close\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n"));
    std::string interim;
    asio::read_until(socket, asio::dynamic_buffer(interim), "\r\n\r\n");
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    asio::write(socket, asio::buffer(body));
    std::string out;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(out), ec);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_EQ(device.certify_calls, 1);
}

// Trailers are held to what the head left of the head's limit and refused
// as an oversized head is; a field the header store cannot hold must never
// reach it (it threw out of the read and ended the process).
TEST_F(ServerTest, TrailersCountAgainstTheHeadLimit) {
    const std::string body =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    auto chunked = [&](const std::string& extra_head, const std::string& trailers) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        return "POST /bill HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n" +
               extra_head + "Connection: close\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n" + trailers + "\r\n";
    };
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
    for (const auto& c : cases) {
        std::string out = exchange(c.request);
        EXPECT_EQ(out.rfind(c.status, 0), 0u) << c.what << ": " << out.substr(0, 200);
        out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "after " << c.what;
    }
    EXPECT_EQ(device.certify_calls, 1);
}

// A handler that throws ends its own connection, unanswered and unlogged;
// the server goes on.
TEST_F(ServerTest, AnExceptionEndsItsConnectionOnly) {
    DeviceAccess access = device.access();
    access.check = []() -> Task<Result<void>> {
        throw std::runtime_error("thrown by the device layer");
        co_return Result<void>();
    };
    std::promise<unsigned short> bound;
    auto future = bound.get_future();
    asio::co_spawn(runtime.io(), start_server(http::build_router(config, std::move(access)), &bound), asio::detached);
    port = future.get();
    EXPECT_EQ(exchange("GET /check HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    std::string out = exchange("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_TRUE(quiet.messages("[http] GET /check").empty());
}

// A client that leaves while its answer is prepared: the request is dropped
// without a log line, its device work runs to its end, and the server goes
// on; bytes of a next request that come meanwhile are no departure.
class ServerAbandon : public ::testing::Test {
protected:
    http_testing::LogCapture capture;
    http_testing::FakeDevice device;
    std::optional<Runtime> runtime{std::in_place, 2};
    unsigned short port = 0;
    asio::io_context client_io;
    // The first certification waits for `release`; `finished` once its job ended.
    std::promise<void> release_promise;
    std::shared_future<void> release = release_promise.get_future().share();
    std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        DeviceAccess access = device.access();
        access.certify = [release = release, started = started, finished = finished,
                          calls = calls](InvoiceRequest) -> Task<Result<BillResult>> {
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
    void TearDown() override { release_job(); }
    void release_job() {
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
    started->get_future().wait();
    // The end of its stream while the device works: the server closes the
    // connection without an answer, the job still under way.
    leaving.shutdown(tcp::socket::shutdown_send);
    // A server that waits for the job instead gets it released after a
    // generous limit, so that the test fails rather than hangs.
    std::promise<void> closed;
    auto watchdog = std::async(std::launch::async, [this, left = closed.get_future()] {
        if (left.wait_for(std::chrono::seconds(20)) != std::future_status::ready) release_job();
    });
    EXPECT_EQ(read_all(leaving), "");
    EXPECT_FALSE(finished->load()) << "the connection ended only with the device job";
    closed.set_value();
    watchdog.wait();

    release_job();
    tcp::socket next = connect();
    asio::write(next, asio::buffer(bill_request("close")));
    std::string out = read_all(next);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    // Stopping the runtime lets the abandoned request's task run to its end.
    runtime.reset();
    EXPECT_TRUE(finished->load()) << "the device job ran to its end";
    EXPECT_EQ(calls->load(), 2);
    auto lines = capture.messages("[http] ");
    ASSERT_EQ(lines.size(), 1u) << "only the answered request is logged";
    EXPECT_EQ(lines[0].rfind("[http] POST /bill → 200 (", 0), 0u) << lines[0];
}

TEST_F(ServerAbandon, APipelinedRequestIsNoDeparture) {
    tcp::socket client = connect();
    asio::write(client, asio::buffer(bill_request("keep-alive")));
    started->get_future().wait();
    asio::write(client, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    release_job();
    std::string out = read_all(client);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_EQ(count(out, "HTTP/1.1 200 OK\r\n"), 2u) << out;
    EXPECT_EQ(capture.messages("[http] POST /bill → 200").size(), 1u);
}

// bind_listener run to its end on `runtime`.
Expected<http::Listener, http::BindError> bind_on(Runtime& runtime, std::string address) {
    Expected<http::Listener, http::BindError> out = http::BindError{};
    auto task = [](std::string a, Expected<http::Listener, http::BindError>* o) -> Task<void> {
        *o = co_await http::bind_listener(std::move(a));
    };
    runtime.block_on(task(std::move(address), &out));
    return out;
}

TEST(ServerBind, AddressRules) {
    Runtime runtime{2};
    auto bind = [&](std::string address) { return bind_on(runtime, std::move(address)); };
    auto taken = bind("127.0.0.1:0");
    ASSERT_TRUE(taken.ok()) << taken.error().text;
    unsigned short port = taken->local_port();

    auto again = bind("127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(again.ok()) << "the port is held";
    EXPECT_FALSE(again.error().text.empty());

    EXPECT_TRUE(bind("localhost:0").ok()) << "a name goes through the resolver";
    auto unknown = bind("no-such-host.invalid:1");
    ASSERT_FALSE(unknown.ok());
    EXPECT_FALSE(unknown.error().text.empty()) << "the resolver's own text";
    EXPECT_EQ(bind("127.0.0.1:99999").error().text, "invalid port value");
    EXPECT_EQ(bind("127.0.0.1").error().text, "invalid socket address");
}

Task<void> serve_until_closed(std::shared_ptr<const http::Router> router,
                              std::promise<std::shared_ptr<http::Listener>>* bound, std::promise<void>* ended) {
    auto result = co_await http::bind_listener("127.0.0.1:0");
    auto listener = std::make_shared<http::Listener>(std::move(result).value());
    bound->set_value(listener);
    co_await http::serve(listener, std::move(router));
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
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    tcp::socket late(io);
    boost::system::error_code ec;
    late.connect(at, ec);
    EXPECT_TRUE(ec) << "nothing listens any more";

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
        asio::write(client, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
        std::string out;
        boost::system::error_code ec;
        asio::read(client, asio::dynamic_buffer(out), ec);
        ASSERT_EQ(out.rfind("HTTP/1.1 200 OK", 0), 0u) << out;
    }
    listener->close();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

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
    asio::write(client, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    std::string out;
    boost::system::error_code ec;
    asio::read(client, asio::dynamic_buffer(out), ec);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK", 0), 0u) << out;
    listener->close();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    for (const auto& r : capture.records) EXPECT_LT(r.level, log::Level::Error) << r.target << ": " << r.message;
}

TEST(ServerWire, ResponseBytes) {
    http::HttpResponse r{200, {{"content-type", "application/json"}}, "{}"};
    EXPECT_EQ(http::serialize_response(r, {11, false, true, "D"}),
              "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\ndate: D\r\n\r\n{}");
    EXPECT_EQ(http::serialize_response(r, {10, false, true, ""}),
              "HTTP/1.0 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\nconnection: keep-alive\r\n\r\n{}");
    http::HttpResponse missing{404, {}, ""};
    EXPECT_EQ(http::serialize_response(missing, {11, false, false, ""}),
              "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    EXPECT_EQ(http::http_date(std::chrono::system_clock::time_point(std::chrono::seconds(784111777))),
              "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace norvex
