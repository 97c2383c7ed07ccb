// One cloud connection against a local WebSocket server on a thread of the
// test: the upgrade request byte for byte, TLS verification against a test
// root, messages and replies, WebSocket pings, the keep-alive PING with its
// catch-up, and how a connection ends.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include <utility>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "http/http_support.hpp"
#include "runtime/runtime.hpp"
#include "log/log_capture.hpp"
#include "cloud/connection.hpp"
#include "cloud/dispatch.hpp"

namespace norvex {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using namespace cloud;

// A test root, a server certificate for the address 127.0.0.1 only and one
// for another name and address.
struct TestPki {
    EVP_PKEY* ca_key = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* server_key = nullptr;
    X509* server = nullptr;
    X509* other = nullptr;  // other.example and 127.0.0.2
    std::vector<unsigned char> ca_der;
    DerCertificate roots[1];

    static void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    static X509* make_cert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial,
                           const char* names = nullptr) {
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
        if (!issuer) {
            add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
            add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            add_ext(cert, issuer, NID_subject_alt_name, names);
            add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
        }
        X509_sign(cert, issuer_key, EVP_sha256());
        return cert;
    }
    TestPki() {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        ca_key = EVP_EC_gen("P-256");
        server_key = EVP_EC_gen("P-256");
        ca = make_cert("Norvex Test Root", ca_key, nullptr, ca_key, 1);
        server = make_cert("127.0.0.1", server_key, ca, ca_key, 2, "IP:127.0.0.1");
        other = make_cert("other.example", server_key, ca, ca_key, 3, "DNS:other.example,IP:127.0.0.2");
        ca_der.resize(static_cast<std::size_t>(i2d_X509(ca, nullptr)));
        unsigned char* out = ca_der.data();
        i2d_X509(ca, &out);
        roots[0] = DerCertificate(ca_der);
    }
    ~TestPki() {
        X509_free(other);
        X509_free(server);
        X509_free(ca);
        EVP_PKEY_free(server_key);
        EVP_PKEY_free(ca_key);
    }
    // A trust list of the test root alone.
    std::span<const DerCertificate> trust() const { return roots; }
};

const TestPki& pki() {
    static TestPki p;
    return p;
}

// What the server saw of one connection.
struct Seen {
    std::string request;             // the raw upgrade request
    std::vector<std::string> pongs;  // payloads of pong frames
};

// A one-connection WebSocket server on a thread of its own; a script drives
// the accepted connection (plain or TLS alike).
class TestServer {
public:
    explicit TestServer(bool tls, X509* certificate = pki().server)
        : tls_(tls), acceptor_(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {
        SSL_CTX_use_certificate(ctx_.native_handle(), certificate);
        SSL_CTX_use_PrivateKey(ctx_.native_handle(), pki().server_key);
    }
    ~TestServer() { join(); }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    // A small receive buffer and, where the system lets a listener set it, a
    // short segment size (the driver's send buffer is sized from it): what the
    // driver writes and the server leaves unread fills the buffers of both
    // sides after tens of KiB rather than MiB. Set before the driver connects.
    void shrink_buffers() {
        beast::error_code ignored;
        acceptor_.set_option(net::socket_base::receive_buffer_size(4096), ignored);
        acceptor_.set_option(MaxSegment{536}, ignored);
    }

    template <class F>
    void serve(F script, std::string refuse_with = {}) {
        thread_ = std::thread([this, script, refuse_with] {
            try {
                tcp::socket socket(io_);
                acceptor_.accept(socket);
                if (tls_) {
                    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(beast::tcp_stream(std::move(socket)),
                                                                                ctx_);
                    ws.next_layer().handshake(net::ssl::stream_base::server);
                    if (accept(ws, refuse_with)) script(ws);
                } else {
                    websocket::stream<beast::tcp_stream> ws(beast::tcp_stream(std::move(socket)));
                    if (accept(ws, refuse_with)) script(ws);
                }
            } catch (const std::exception& e) {
                error_ = e.what();
            }
        });
    }
    // Accepts, then says nothing until the client goes: no TLS handshake
    // (wss), or no answer to the upgrade request (ws).
    void serve_silent() {
        thread_ = std::thread([this] {
            try {
                tcp::socket socket(io_);
                acceptor_.accept(socket);
                char chunk[512];
                beast::error_code ec;
                while (!ec) {
                    std::size_t n = socket.read_some(net::buffer(chunk), ec);
                    if (!tls_) seen.request.append(chunk, n);
                }
            } catch (const std::exception& e) {
                error_ = e.what();
            }
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    Seen seen;
    std::string error_;

private:
    struct MaxSegment {
        int value;
        template <class P> int level(const P&) const { return IPPROTO_TCP; }
#ifdef TCP_MAXSEG
        template <class P> int name(const P&) const { return TCP_MAXSEG; }
#else
        template <class P> int name(const P&) const { return 4; }
#endif
        template <class P> const int* data(const P&) const { return &value; }
        template <class P> std::size_t size(const P&) const { return sizeof value; }
    };

    template <class Ws>
    bool accept(Ws& ws, const std::string& refuse_with) {
        std::string raw;
        char chunk[512];
        while (raw.find("\r\n\r\n") == std::string::npos) {
            std::size_t n = ws.next_layer().read_some(net::buffer(chunk));
            raw.append(chunk, n);
        }
        seen.request = raw;
        if (!refuse_with.empty()) {
            net::write(ws.next_layer(), net::buffer(refuse_with));
            return false;
        }
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) seen.pongs.emplace_back(payload);
        });
        ws.accept(net::buffer(raw));
        return true;
    }

    bool tls_;
    net::io_context io_;
    tcp::acceptor acceptor_;
    net::ssl::context ctx_{net::ssl::context::tls_server};
    std::thread thread_;
};

template <class Ws>
void send_text(Ws& ws, const std::string& text) {
    ws.text(true);
    ws.write(net::buffer(text));
}

template <class Ws>
std::string read_text(Ws& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

// Sends one text message in frames of the given sizes.
template <class Ws>
void send_in_frames(Ws& ws, const std::string& text, const std::vector<std::size_t>& frames) {
    ws.text(true);
    ws.auto_fragment(false);
    std::size_t at = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ws.write_some(i + 1 == frames.size(), net::buffer(text.data() + at, frames[i]));
        at += frames[i];
    }
}

// Ends the TCP connection with a reset, as a platform that goes away at once.
template <class Ws>
void reset(Ws& ws) {
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.set_option(net::socket_base::linger(true, 0));
    socket.close();
}

// Reads messages until one that is not a keep-alive PING; counts the PINGs.
template <class Ws>
std::string read_reply(Ws& ws, int* pings = nullptr) {
    for (;;) {
        std::string text = read_text(ws);
        if (text != R"({"type":"PING"})") return text;
        if (pings) ++*pings;
    }
}

class CloudConnectionTest : public ::testing::Test {
protected:
    DriverConfig config;
    http_testing::FakeDevice device;
    DeviceAccess access = device.access();
    ConnectionOptions options;
    std::chrono::milliseconds handle_delay{0};

    void SetUp() override {
        options.trusted_roots = pki().trust();
        options.ping_interval = 200ms;
        options.handle = [this](std::string text) -> Task<std::optional<std::string>> {
            if (handle_delay.count() > 0) {
                net::steady_timer timer(co_await net::this_coro::executor, handle_delay);
                co_await timer.async_wait(net::use_awaitable);
            }
            // Named first: see spawn_blocking.
            MessageContext context{config, access};
            co_return co_await handle_cloud_message(std::move(text), std::move(context));
        };
    }

    // How the connection ended: nothing for a clean end, else the error text.
    std::optional<std::string> connect(const std::string& url, const std::string& key = "k-123") {
        Runtime runtime{2};
        ConnectionEnd end;
        runtime.block_on([&]() -> Task<void> {
            // Named first: see spawn_blocking.
            auto connection = connect_and_serve(url, key, options);
            end = co_await std::move(connection);
        }());
        if (end.ok()) return std::nullopt;
        return end.error();
    }
};

TEST_F(CloudConnectionTest, ServesOverTlsUntilTheServerCloses) {
    testing::LogCapture capture;
    TestServer server(true);
    std::string check_reply, info_reply;
    int pings = 0;
    server.serve([&](auto& ws) {
        send_text(ws, R"({"type":"CHECK"})");
        check_reply = read_reply(ws, &pings);
        ws.ping("p");
        ws.ping("");
        ws.binary(true);
        ws.write(net::buffer(std::string("\x01\x02")));
        send_text(ws, R"({"type":"PONG"})");
        send_text(ws, R"({"type":"INFO"})");
        info_reply = read_reply(ws, &pings);
        while (pings < 1)  // a PING comes by itself
            if (read_text(ws) == R"({"type":"PING"})") ++pings;
        // The driver ends as soon as it reads the close frame, without TLS's
        // close_notify: the platform's own closing may report a truncation.
        beast::error_code ignored;
        ws.close(websocket::close_code::normal, ignored);
    });
    std::string url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/mcf/ws?x=1";
    auto result = connect(url, "k\t1");
    server.join();
    ASSERT_EQ(server.error_, "");
    EXPECT_EQ(result, std::nullopt);

    std::string request = server.seen.request;
    auto key_at = request.find("Sec-WebSocket-Key: ");
    ASSERT_NE(key_at, std::string::npos);
    EXPECT_EQ(request.substr(key_at + 19 + 22, 4), "==\r\n");
    request.replace(key_at + 19, 24, "KEY");
    EXPECT_EQ(request, "GET /mcf/ws?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                           "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: KEY\r\nauthorization: Bearer k\t1\r\n\r\n");
    EXPECT_EQ(check_reply, R"({"data":{"status":"Ready"},"status":"success","type":"CHECK_RESULT"})");
    EXPECT_EQ(info_reply.rfind(R"({"data":{"address_line1":)", 0), 0u) << info_reply;
    EXPECT_EQ(server.seen.pongs, (std::vector<std::string>{"p", ""}));
    EXPECT_GE(pings, 1);

    auto lines = capture.lines();
    std::vector<std::string> wss;
    for (const auto& line : lines)
        if (line.find("[wss] Conn") != std::string::npos) wss.push_back(line);
    ASSERT_EQ(wss.size(), 2u);
    EXPECT_EQ(wss[0], "INFO norvex_driver::ws_client: [wss] Connexion à " + url + "…");
    EXPECT_EQ(wss[1], "INFO norvex_driver::ws_client: [wss] Connecté au cloud QVB ✓");
}

TEST_F(CloudConnectionTest, PingsMissedDuringADispatchAreSentBackToBack) {
    options.ping_interval = 400ms;
    handle_delay = 1300ms;
    TestServer server(false);
    int early_pings = 0;
    std::vector<std::string> after;
    std::chrono::steady_clock::duration spread{};
    server.serve([&](auto& ws) {
        send_text(ws, R"({"type":"CHECK"})");
        read_reply(ws, &early_pings);
        auto replied = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) after.push_back(read_text(ws));
        spread = std::chrono::steady_clock::now() - replied;
        ws.close(websocket::close_code::normal);
    });
    auto result = connect("ws://127.0.0.1:" + std::to_string(server.port()));
    server.join();
    ASSERT_EQ(server.error_, "");
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(early_pings, 0);
    EXPECT_EQ(after, std::vector<std::string>(3, R"({"type":"PING"})"));
    // The three missed ticks go out at once: had they been skipped or
    // delayed, the third would come 700 ms or more after the reply.
    EXPECT_LT(spread, 600ms);
}

// The platform's close frame arrives while the PINGs missed during a long
// dispatch go out: still a clean end, whichever the loop takes first.
TEST_F(CloudConnectionTest, ACloseDuringAPingBurstIsACleanEnd) {
    options.ping_interval = 50ms;
    handle_delay = 600ms;
    for (int i = 0; i < 3; ++i) {
        TestServer server(false);
        server.serve([](auto& ws) {
            send_text(ws, R"({"type":"CHECK"})");
            read_reply(ws);
            ws.close(websocket::close_code::normal);
        });
        auto result = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
        server.join();
        EXPECT_EQ(server.error_, "") << "run " << i;
        EXPECT_EQ(result, std::nullopt) << "run " << i;
    }
}

// The platform's side after its last frame: it reads, answers nothing and
// keeps TCP open until the driver closes. After a generous limit the test
// gives up and shuts the socket down itself, so a driver that waits for the
// platform fails rather than hangs. Gives whether it gave up.
bool hold_silently(tcp::socket& socket) {
    std::mutex m;
    std::condition_variable cv;
    bool client_gone = false;
    bool gave_up = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, 20s, [&] { return client_gone; })) {
            gave_up = true;
            beast::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
    });
    char chunk[512];
    beast::error_code ec;
    while (!ec) socket.read_some(net::buffer(chunk), ec);
    {
        std::lock_guard lock(m);
        client_gone = true;
    }
    cv.notify_all();
    watchdog.join();
    return gave_up;
}

// A platform that sends its close frame and then keeps TCP open, saying
// nothing more: the close frame alone ends the connection, cleanly, over TLS
// (where the closing handshake would also wait for the platform's
// close_notify) as over plain TCP.
TEST_F(CloudConnectionTest, ACloseFrameEndsTheConnectionWhileThePlatformHoldsTcpOpen) {
    for (bool tls : {false, true}) {
        TestServer server(tls);
        std::atomic<bool> held_for_good{false};
        server.serve([&held_for_good](auto& ws) {
            // A close frame (code 1000), written below the WebSocket layer so
            // that nothing of a closing handshake follows it.
            static constexpr unsigned char kClose[] = {0x88, 0x02, 0x03, 0xE8};
            net::write(ws.next_layer(), net::buffer(kClose));
            held_for_good = hold_silently(beast::get_lowest_layer(ws).socket());
        });
        auto result = connect(std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.port()) + "/");
        server.join();
        ASSERT_EQ(server.error_, "") << (tls ? "wss" : "ws");
        EXPECT_EQ(result, std::nullopt) << (tls ? "wss" : "ws");
        EXPECT_FALSE(held_for_good) << (tls ? "wss" : "ws") << ": the driver waited for the platform to close TCP";
    }
}

// A frame that the WebSocket layer refuses, after which the platform keeps
// TCP open and says nothing: the read fails and the connection ends at once
// with that failure, over TLS as over plain TCP. The WebSocket layer's close
// frame may go out first; nothing waits for the platform after it.
TEST_F(CloudConnectionTest, ARefusedFrameEndsTheConnectionWhileThePlatformStaysSilent) {
    struct Case {
        const char* what;
        std::vector<unsigned char> frame;  // written below the WebSocket layer
        const char* error;
    } cases[] = {
        {"a masked frame", {0x81, 0x82, 1, 2, 3, 4, 'o' ^ 1, 'k' ^ 2},
         "Erreur lecture WebSocket : The WebSocket frame was masked"},
        {"text that is not UTF-8", {0x81, 0x02, 0xC3, 0x28},
         "Erreur lecture WebSocket : The WebSocket frame payload was not valid utf8"},
        {"a reserved bit set", {0xC1, 0x01, 'a'},
         "Erreur lecture WebSocket : The WebSocket frame contained illegal reserved bits"},
        {"an unknown opcode", {0x83, 0x00},
         "Erreur lecture WebSocket : The WebSocket frame contained an illegal opcode"},
    };
    for (const auto& c : cases) {
        for (bool tls : {false, true}) {
            std::string what = std::string(c.what) + (tls ? " (wss)" : " (ws)");
            TestServer server(tls);
            std::atomic<bool> held_for_good{false};
            server.serve([&](auto& ws) {
                net::write(ws.next_layer(), net::buffer(c.frame));
                held_for_good = hold_silently(beast::get_lowest_layer(ws).socket());
            });
            auto result = connect(std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.port()) + "/");
            server.join();
            EXPECT_EQ(server.error_, "") << what;
            EXPECT_EQ(result, c.error) << what;
            EXPECT_FALSE(held_for_good) << what << ": the driver waited for the platform";
        }
    }
}

// The platform's side of a connection that it stops reading. The server's
// script holds the connection until the driver's side has ended (end(), from
// the test), then resets it. After a generous limit a watchdog shuts the
// socket down instead (waking a script stuck in a write) and the script
// resets the connection: a driver that would wait for ever fails, with
// gave_up() set, instead of hanging the test.
class Stall {
public:
    ~Stall() {
        end();
        if (watchdog_.joinable()) watchdog_.join();
    }
    // In the script, first: the socket that the watchdog may shut down.
    template <class Ws>
    void guard(Ws& ws) {
        auto& socket = beast::get_lowest_layer(ws).socket();
        watchdog_ = std::thread([this, &socket] {
            std::unique_lock lock(m_);
            if (cv_.wait_for(lock, 20s, [this] { return ended_; })) return;
            beast::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            gave_up_ = true;
            cv_.notify_all();
        });
    }
    // In the script, last.
    template <class Ws>
    void hold(Ws& ws) {
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return ended_ || gave_up_; });
        }
        auto& socket = beast::get_lowest_layer(ws).socket();
        beast::error_code ignored;
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    }
    void end() {
        std::lock_guard lock(m_);
        ended_ = true;
        cv_.notify_all();
    }
    bool gave_up() const {
        std::lock_guard lock(m_);
        return gave_up_;
    }
    // In the script: waits until the bytes queued unread on the socket have
    // stopped growing (the driver's writes no longer get through), or the
    // driver's side has ended, or the watchdog has given up.
    void wait_until_unread_bytes_settle(tcp::socket& socket) {
        std::size_t last = 0;
        auto since = std::chrono::steady_clock::now();
        std::unique_lock lock(m_);
        while (!cv_.wait_for(lock, 20ms, [this] { return ended_ || gave_up_; })) {
            beast::error_code ec;
            std::size_t now = socket.available(ec);
            if (ec) return;
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (now > 0 && std::chrono::steady_clock::now() - since >= 300ms) {
                return;
            }
        }
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false;
    bool gave_up_ = false;
    std::thread watchdog_;
};

// A platform that stops reading: a frame of the driver's that cannot be
// written within write_timeout ends the connection with the error of that
// send, or cleanly once the platform's close frame has come (the answer to
// it waits behind the frame under way).
TEST_F(CloudConnectionTest, AFrameThatCannotBeWrittenInTimeEndsTheConnection) {
    enum class Stop { DuringAReply, DuringAPingBurst, DuringAPingBurstThenClose };
    struct Case {
        const char* what;
        Stop stop;
        std::optional<std::string> result;  // nothing: a clean end
    } cases[] = {
        {"a reply", Stop::DuringAReply, "Erreur envoi réponse : The socket was closed due to a timeout"},
        {"a PING burst", Stop::DuringAPingBurst, "Erreur envoi PING : The socket was closed due to a timeout"},
        {"a PING burst, then a close frame", Stop::DuringAPingBurstThenClose, std::nullopt},
        // No pong case: a server that floods pings while not reading was seen
        // to stall loopback TCP itself now and then, whatever the driver does.
    };
    const auto handle = options.handle;
    for (const auto& c : cases) {
#ifdef _WIN32
        // Under Wine, PINGs sent back to back to a platform that stops
        // reading were seen to flow on past the test's full buffers (2 runs
        // of 3) until its watchdog; the reply and the burst followed by a
        // close frame hold the bound there too.
        if (c.stop == Stop::DuringAPingBurst) continue;
#endif
        for (bool tls : {false, true}) {
            std::string what = std::string(c.what) + (tls ? " (wss)" : " (ws)");
            options.handle = handle;
            // Long enough for the close frame to come after the burst is
            // held, short enough to keep the test quick.
            options.write_timeout = c.stop == Stop::DuringAPingBurstThenClose ? 3s : 500ms;
            options.ping_interval = 30s;
            if (c.stop == Stop::DuringAReply) {
                // Far more than the buffers on both sides hold.
                options.handle = [](std::string) -> Task<std::optional<std::string>> {
                    co_return std::string(16u * 1024 * 1024, 'r');
                };
            } else {
                options.ping_interval = 1us;  // PINGs back to back
            }
            Stall stall;
            TestServer server(tls);
            server.shrink_buffers();
            server.serve([&](auto& ws) {
                stall.guard(ws);
                switch (c.stop) {
                case Stop::DuringAReply:
                    send_text(ws, R"({"type":"CHECK"})");
                    break;
                case Stop::DuringAPingBurst:
                    break;
                case Stop::DuringAPingBurstThenClose: {
                    stall.wait_until_unread_bytes_settle(beast::get_lowest_layer(ws).socket());
                    // Written below the WebSocket layer, which would wait to
                    // read the answer.
                    static constexpr unsigned char kClose[] = {0x88, 0x02, 0x03, 0xE8};
                    beast::error_code ignored;
                    net::write(ws.next_layer(), net::buffer(kClose), ignored);
                    break;
                }
                }
                stall.hold(ws);
            });
            auto result = connect(std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.port()) + "/");
            stall.end();
            server.join();
            EXPECT_EQ(server.error_, "") << what;
            EXPECT_EQ(result, c.result) << what;
            EXPECT_FALSE(stall.gave_up()) << what << ": the driver waited for the platform to read";
        }
    }
}

// A platform that reads a large reply slowly, a little at a time, gets it
// whole: the write bound counts the time without progress, not the time the
// whole frame takes.
TEST_F(CloudConnectionTest, ASlowReaderGetsALargeReplyWhole) {
    constexpr std::size_t kReply = 2u * 1024 * 1024;
    options.write_timeout = 500ms;
    options.ping_interval = 30s;
    options.handle = [](std::string) -> Task<std::optional<std::string>> { co_return std::string(kReply, 'r'); };
    for (bool tls : {false, true}) {
        TestServer server(tls);
        server.shrink_buffers();
        std::size_t received = 0;
        server.serve([&](auto& ws) {
            send_text(ws, R"({"type":"CHECK"})");
            // The frame: 2 bytes, an 8-byte length, the mask key, the payload.
            // 32 KiB every 25 ms: 1.6 s at least for the whole, more than three
            // bounds, each step well within one.
            char chunk[32 * 1024];
            while (received < 14 + kReply) {
                std::this_thread::sleep_for(25ms);
                std::size_t step = 0;
                while (step < sizeof chunk && received < 14 + kReply) {
                    std::size_t n = ws.next_layer().read_some(
                        net::buffer(chunk + step, std::min(sizeof chunk - step, 14 + kReply - received)));
                    step += n;
                    received += n;
                }
            }
            static constexpr unsigned char kClose[] = {0x88, 0x02, 0x03, 0xE8};
            net::write(ws.next_layer(), net::buffer(kClose));
            hold_silently(beast::get_lowest_layer(ws).socket());
        });
        auto result = connect(std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.port()) + "/");
        server.join();
        EXPECT_EQ(server.error_, "") << (tls ? "wss" : "ws");
        EXPECT_EQ(result, std::nullopt) << (tls ? "wss" : "ws");
        EXPECT_EQ(received, 14 + kReply) << (tls ? "wss" : "ws");
    }
}

TEST_F(CloudConnectionTest, ADroppedConnectionIsAReadError) {
    TestServer server(false);
    server.serve([](auto& ws) { beast::get_lowest_layer(ws).socket().close(); });
    auto result = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rfind("Erreur lecture WebSocket : ", 0), 0u) << *result;
}

// Not in the concurrency run under ThreadSanitizer: it moves 200 MiB and
// shares nothing that the other cases do not.
using CloudSizeLimitTest = CloudConnectionTest;

TEST_F(CloudSizeLimitTest, FramesAndMessages) {
    constexpr std::size_t MiB = 1024 * 1024;
    // The message's size as the reply: what was read, without the dispatch.
    options.handle = [](std::string text) -> Task<std::optional<std::string>> {
        co_return std::to_string(text.size());
    };
    struct Case {
        const char* what;
        std::vector<std::size_t> frames;
        std::optional<std::string> result;  // nothing: answered, then a clean end
    } cases[] = {
        {"one frame at the frame limit", {16 * MiB}, std::nullopt},
        {"one frame over the frame limit", {16 * MiB + 1},
         "Erreur lecture WebSocket : The WebSocket frame exceeded the 16 MiB limit"},
        {"frames under the limit making a message over it", {10 * MiB, 10 * MiB}, std::nullopt},
        {"a message at the message limit", {16 * MiB, 16 * MiB, 16 * MiB, 16 * MiB}, std::nullopt},
        {"a message over the message limit", {16 * MiB, 16 * MiB, 16 * MiB, 16 * MiB, 1},
         "Erreur lecture WebSocket : The WebSocket message exceeded the locally configured limit"},
    };
    for (const auto& c : cases) {
        std::size_t size = 0;
        for (std::size_t f : c.frames) size += f;
        std::string text(size, 'a');
        TestServer server(false);
        std::string reply;
        std::atomic<bool> held_for_good{false};
        server.serve([&](auto& ws) {
            send_in_frames(ws, text, c.frames);
            if (c.result) {
                // Refused: the platform then stays silent; the read failure
                // alone ends the connection.
                held_for_good = hold_silently(beast::get_lowest_layer(ws).socket());
                return;
            }
            reply = read_reply(ws);
            ws.close(websocket::close_code::normal);
        });
        auto result = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
        server.join();
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_FALSE(held_for_good) << c.what << ": the driver waited for the platform";
        if (!c.result) {
            EXPECT_EQ(server.error_, "") << c.what;
            EXPECT_EQ(reply, std::to_string(size)) << c.what;
        }
    }
}

// A pong that cannot be sent has its own error; a read that fails after a
// pong went out is a read error.
TEST_F(CloudConnectionTest, AFailedPongIsNotAReadError) {
    options.ping_interval = 30s;  // no PING meets the reset first
    {
        // The reset comes while the driver is busy with a message, after the
        // ping: the ping is read, its pong cannot be sent. The driver stays
        // busy until the server's reset has returned. Under a heavy load the
        // reset may still reach the driver's socket after its pong went out
        // (then a read error, as in the case below), so a few tries are
        // allowed; a failed pong reported as a read error never passes.
        const auto handle = options.handle;
        std::vector<std::string> results;
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::promise<void> was_reset;
            std::shared_future<void> reset_done = was_reset.get_future().share();
            options.handle = [handle, reset_done](std::string text) -> Task<std::optional<std::string>> {
                net::steady_timer timer(co_await net::this_coro::executor);
                for (int i = 0; i < 2000 && reset_done.wait_for(0s) != std::future_status::ready; ++i) {
                    timer.expires_after(10ms);
                    co_await timer.async_wait(net::use_awaitable);
                }
                co_return co_await handle(std::move(text));
            };
            TestServer server(false);
            server.serve([&was_reset](auto& ws) {
                send_text(ws, R"({"type":"PONG"})");
                ws.ping("p");
                reset(ws);
                was_reset.set_value();
            });
            auto result = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
            server.join();
            ASSERT_TRUE(result);
            results.push_back(*result);
            if (result->rfind("Erreur envoi Pong : ", 0) == 0) break;
            EXPECT_EQ(result->rfind("Erreur lecture WebSocket : ", 0), 0u) << *result;
        }
        options.handle = handle;
        EXPECT_EQ(results.back().rfind("Erreur envoi Pong : ", 0), 0u) << results.size() << " tries, the last: " << results.back();
    }
    handle_delay = 300ms;
    {
        TestServer server(false);
        server.serve([](auto& ws) {
            ws.ping("p");
            send_text(ws, R"({"type":"CHECK"})");
            read_reply(ws);
            reset(ws);
        });
        auto result = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
        server.join();
        ASSERT_EQ(server.error_, "");
        EXPECT_EQ(server.seen.pongs, std::vector<std::string>{"p"});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->rfind("Erreur lecture WebSocket : ", 0), 0u) << *result;
    }
}

TEST_F(CloudConnectionTest, OpeningFailures) {
    testing::LogCapture capture;
    {
        TestServer server(false);
        server.serve([](auto&) {}, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        auto result = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
        EXPECT_EQ(result, "Erreur connexion WebSocket : HTTP error: 403 Forbidden");
    }
    {
        // A byte above 0x7F passes the key test but cannot be sent.
        TestServer server(false);
        server.serve([](auto&) {});
        auto result = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/", "clé");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->rfind("Erreur connexion WebSocket : ", 0), 0u) << *result;
        server.join();
        EXPECT_EQ(server.seen.request, "");
    }
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find("Connecté au cloud"), std::string::npos) << line;

    EXPECT_EQ(connect("nowhere", "a\nb"), "URL invalide : relative URL without a base");
    EXPECT_EQ(connect("wss://h/", "a\nb"), "API key invalide : failed to parse header value");
    EXPECT_EQ(connect("wss://h/", "a\x7f"), "API key invalide : failed to parse header value");
    EXPECT_EQ(connect("ftp://h/"), "Erreur connexion WebSocket : URL scheme not supported: ftp");
}

// The task is made with a URL, a key and default options that are all gone
// before it first runs: it must hold its own copies.
TEST(CloudConnectionTask, RunsAfterItsArgumentsAreGone) {
    TestServer server(false);
    server.serve([](auto& ws) { ws.close(websocket::close_code::normal); });
    auto connection = connect_and_serve("ws://127.0.0.1:" + std::to_string(server.port()) + "/mcf/ws",
                                        std::string("k-") + "stored");
    ConnectionEnd end = unexpected(std::string("not run"));
    Runtime runtime{2};
    runtime.block_on([&]() -> Task<void> { end = co_await std::move(connection); }());
    server.join();
    EXPECT_EQ(server.error_, "");
    EXPECT_TRUE(end.ok()) << end.error();
    EXPECT_EQ(server.seen.request.rfind("GET /mcf/ws HTTP/1.1\r\n", 0), 0u) << server.seen.request;
    EXPECT_NE(server.seen.request.find("\r\nauthorization: Bearer k-stored\r\n"), std::string::npos)
        << server.seen.request;
}

TEST_F(CloudConnectionTest, ASilentPlatformTimesTheOpeningOut) {
    options.open_timeout = 300ms;
    for (bool tls : {false, true}) {
        TestServer server(tls);
        server.serve_silent();
        auto result = connect(std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.port()) + "/");
        server.join();
        EXPECT_EQ(result, "Erreur connexion WebSocket : The socket was closed due to a timeout") << "tls " << tls;
        if (!tls) {
            EXPECT_EQ(server.seen.request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << server.seen.request;
        }
    }
}

// A wss platform is accepted only when its certificate chains to a root of
// the list given (ServesOverTlsUntilTheServerCloses) and names the URL's
// host; else it is refused before anything is sent.
TEST_F(CloudConnectionTest, TheCertificateMustChainToAGivenRootAndNameTheHost) {
    struct Case {
        const char* what;
        std::span<const DerCertificate> roots;
        X509* certificate;
        const char* host;
    } cases[] = {
        {"the program's own list", builtin_tls_roots(), pki().server, "127.0.0.1"},
        {"no root at all", {}, pki().server, "127.0.0.1"},
        {"another name", pki().trust(), pki().server, "localhost"},
        {"another name too", pki().trust(), pki().other, "localhost"},
        {"another address", pki().trust(), pki().other, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        options.trusted_roots = c.roots;
        TestServer server(true, c.certificate);
        server.serve([](auto&) {});
        auto result = connect(std::string("wss://") + c.host + ":" + std::to_string(server.port()) + "/");
        server.join();
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->rfind("Erreur connexion WebSocket : certificate verify failed", 0), 0u)
            << c.what << ": " << *result;
        EXPECT_EQ(server.seen.request, "") << c.what;
    }
}

// Every root built into the program reads and goes into a trust store.
TEST(CloudTls, TheBuiltInRootsLoad) {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    X509_STORE* store = X509_STORE_new();
    ASSERT_FALSE(builtin_tls_roots().empty());
    EXPECT_TRUE(add_trusted_roots(store, builtin_tls_roots()).ok());
    EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))),
              builtin_tls_roots().size());
    X509_STORE_free(store);
    std::vector<unsigned char> broken(builtin_tls_roots()[0].begin(), builtin_tls_roots()[0].end());
    broken.resize(broken.size() / 2);
    const DerCertificate list[] = {broken};
    X509_STORE* other = X509_STORE_new();
    auto refused = add_trusted_roots(other, list);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid root certificate 0");
    X509_STORE_free(other);
}

}  // namespace
}  // namespace norvex
