// The HTTP accept loop through a socket-handle shortage, in this process:
//   accept_shortage
// serves /health on a runtime as the driver does, takes sockets until the
// system refuses one, connects a client made beforehand (so its accept finds
// no handle), waits for the loop's "accept error", gives every socket back and
// checks that a new client is answered within 20 s. Prints what it saw; exit
// code 0 when the new client was answered, 1 when it was not, 2 when no
// shortage could be made (run it under a wineserver with few descriptors:
// tests/tools/wine_few_descriptors.sh).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "http/listener.hpp"
#include "http/router.hpp"
#include "http/server_log.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Far more than a wineserver of few descriptors gives; the hoard stops there
// when the limit is not what the test needs.
constexpr int kHoardLimit = 200000;
constexpr auto kDeadline = std::chrono::seconds(20);

// The accept loop's error records, as the log sink hands them over.
class AcceptErrors {
public:
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
        seen_.notify_all();
    }
    bool wait_first(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, limit, [this] { return !texts_.empty(); });
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<std::string> texts_;
};

SOCKET new_socket() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

bool connect_to(SOCKET s, unsigned short port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Sends GET /health on `s` and gives what comes back before the server closes
// or the deadline passes.
std::string ask_health(SOCKET s) {
    const char request[] = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (send(s, request, sizeof request - 1, 0) != static_cast<int>(sizeof request - 1)) return {};
    DWORD timeout = static_cast<DWORD>(std::chrono::milliseconds(kDeadline).count());
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string answer;
    char buffer[4096];
    for (;;) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

bool answered(const std::string& answer) { return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

norvex::Task<void> serve_health(std::promise<unsigned short>* bound) {
    auto bound_listener = co_await norvex::http::bind_listener("127.0.0.1:0");
    if (!bound_listener) {
        std::fprintf(stderr, "bind: %s\n", bound_listener.error().text.c_str());
        std::_Exit(1);
    }
    auto& listener = *bound_listener;
    bound->set_value(listener.local_port());
    norvex::DeviceAccess device;
    device.now = [] { return std::chrono::system_clock::now(); };
    norvex::DriverConfig config;
    config.mcf_mock = true;
    co_await norvex::http::serve(std::move(listener), norvex::http::build_router(config, std::move(device)));
}

// Ends without stopping the runtime: after a failure its threads may be stuck
// in the state under test, and an orderly stop could wait for them for ever.
[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace

int main() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    AcceptErrors errors;
    norvex::http::set_log_sink([&errors](norvex::log::Level, std::string_view, std::string_view message,
                                         const norvex::log::Fields&) {
        if (message.rfind("accept error", 0) == 0) errors.add(std::string(message));
    });

    auto runtime = std::make_unique<norvex::Runtime>(2);
    std::promise<unsigned short> bound;
    auto port_ready = bound.get_future();
    asio::co_spawn(runtime->io(), serve_health(&bound), asio::detached);
    const unsigned short port = port_ready.get();

    // Served before the shortage: the loop then waits in an accept whose
    // socket was made while handles were still there.
    SOCKET first = new_socket();
    if (first == INVALID_SOCKET || !connect_to(first, port) || !answered(ask_health(first))) {
        std::printf("no answer before the shortage\n");
        finish(1);
    }
    closesocket(first);

    // Made now, connected once no handle is left: its accept finds none.
    SOCKET late = new_socket();
    std::vector<SOCKET> hoard;
    int refusal = 0;
    while (static_cast<int>(hoard.size()) < kHoardLimit) {
        SOCKET s = new_socket();
        if (s == INVALID_SOCKET) {
            refusal = WSAGetLastError();
            break;
        }
        hoard.push_back(s);
    }
    std::printf("sockets taken before the refusal: %zu (error %d)\n", hoard.size(), refusal);
    if (refusal == 0) {
        std::printf("no shortage: the system gave every socket asked for\n");
        finish(2);
    }
    if (late == INVALID_SOCKET || !connect_to(late, port)) {
        std::printf("the late client could not connect (error %d)\n", WSAGetLastError());
        finish(2);
    }
    if (!errors.wait_first(kDeadline)) {
        std::printf("no accept error within %lld s: the shortage did not reach the accept\n",
                    static_cast<long long>(kDeadline.count()));
        finish(2);
    }
    std::printf("logged: %s\n", errors.texts().front().c_str());
    // The loop logs the error and sets up its pause in one run of its worker:
    // a job posted behind it runs once the loop is waiting in that pause. A
    // worker that does not come back to run it is stuck in that set-up.
    auto behind = std::make_shared<std::promise<void>>();
    asio::post(runtime->io(), [behind] { behind->set_value(); });
    if (behind->get_future().wait_for(kDeadline) != std::future_status::ready) {
        std::printf("the accept loop's worker did not come back from the accept error within %lld s\n",
                    static_cast<long long>(kDeadline.count()));
        finish(1);
    }

    for (SOCKET s : hoard) closesocket(s);
    closesocket(late);
    auto start = Clock::now();
    SOCKET again = new_socket();
    bool ok = again != INVALID_SOCKET && connect_to(again, port) && answered(ask_health(again));
    auto took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("accept errors logged: %zu\n", errors.texts().size());
    if (!ok) {
        std::printf("no answer to a new client within %lld s after the shortage\n",
                    static_cast<long long>(kDeadline.count()));
        finish(1);
    }
    std::printf("a new client after the shortage: answered in %.2f s\n", took);
    closesocket(again);
    norvex::http::set_log_sink({});
    finish(0);
}
