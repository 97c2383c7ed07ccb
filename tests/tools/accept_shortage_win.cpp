// The HTTP accept loop and its workers through a socket-handle shortage, in
// this process:
//   accept_shortage
// serves /health on a runtime of three workers as the driver does, takes
// sockets until the system refuses one, then has clients accepted while
// handles stay scarce: in each of three rounds it gives back just enough for
// the loop to accept one client waiting with its GET /health, and waits for
// the loop's next "accept error". These connections land on every worker (see
// main). Once every socket is given back, each client of the shortage, the
// one still waiting when it ends and a new one must be answered within 20 s.
// A worker that makes its first timer during the shortage does not answer:
// with no descriptor free the start of its timer thread is refused and the
// connection is closed; with one or two the thread never runs and the worker
// waits for it for good. Prints what it saw; exit code 0 when every client
// was answered, 1 when one was not, 2 when the shortage under test could not
// be made (no refusal, no accept error, or the connections made during it
// were not seen on every worker). Run it under a wineserver with few
// descriptors: tests/tools/wine_few_descriptors.sh.
//
// Measured under Wine 8, where every socket holds one of wineserver's
// descriptors: an accept into the socket made for it needs one more free
// descriptor for a moment (with none it fails, "Too many open files", and the
// client stays queued for the next accept); a new thread needs three (with
// none its creation is refused, with one or two it is created but never runs).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
constexpr std::size_t kHoardLimit = 200000;
constexpr auto kDeadline = std::chrono::seconds(20);
// The prefix's other processes give descriptors back for a few seconds after
// the program starts (under Wine 8 its explorer ends after about 1 s, idle
// threads of its services after 4 to 6 s, three descriptors a thread): they
// are taken as they come until none has come for kQuiet (kSettleLimit at
// most), so that none comes free in the middle of a round.
constexpr auto kQuiet = std::chrono::seconds(5);
constexpr auto kSettleLimit = std::chrono::seconds(30);
// How long the clients of the shortage are given to answer before the
// sockets go back; only reported: the verdict waits for kDeadline after.
constexpr auto kShortageWait = std::chrono::seconds(2);
constexpr unsigned kWorkers = 3;
constexpr int kRounds = 3;

// What the server logs, as the log sink hands it over: the accept loop's
// errors, and the worker threads that logged a request while `shortage` was
// set.
class Seen {
public:
    void accept_error(std::string text) {
        std::lock_guard lock(mutex_);
        errors_.push_back(std::move(text));
        changed_.notify_all();
    }
    void request() {
        std::lock_guard lock(mutex_);
        if (shortage_) shortage_workers_.insert(std::this_thread::get_id());
    }
    void set_shortage(bool on) {
        std::lock_guard lock(mutex_);
        shortage_ = on;
    }
    // Waits until `count` accept errors were logged in all.
    bool wait_errors(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return errors_.size() >= count; });
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    std::size_t shortage_workers() {
        std::lock_guard lock(mutex_);
        return shortage_workers_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> errors_;
    bool shortage_ = false;
    std::set<std::thread::id> shortage_workers_;
};

SOCKET new_socket() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

// Takes sockets into `hoard` until the system refuses one; gives how many
// were taken and the refusal's error (0 when kHoardLimit stopped it).
std::pair<std::size_t, int> take_all(std::vector<SOCKET>& hoard) {
    std::size_t taken = 0;
    while (hoard.size() < kHoardLimit) {
        SOCKET s = new_socket();
        if (s == INVALID_SOCKET) return {taken, WSAGetLastError()};
        hoard.push_back(s);
        ++taken;
    }
    return {taken, 0};
}

void give_back(std::vector<SOCKET>& hoard, std::size_t count) {
    for (; count > 0 && !hoard.empty(); --count) {
        closesocket(hoard.back());
        hoard.pop_back();
    }
}

bool connect_to(SOCKET s, unsigned short port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Kept alive (HTTP/1.1's default): an answered connection keeps its socket,
// so that one accepted during the shortage gives no descriptor back.
bool send_health(SOCKET s) {
    const char request[] = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    return send(s, request, sizeof request - 1, 0) == static_cast<int>(sizeof request - 1);
}

// What a client has received so far.
struct Reply {
    std::string bytes;
    bool closed = false;  // by the server, or an error on the socket

    // The head and as much body as its content-length says.
    bool whole() const {
        auto end = bytes.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        std::string head = bytes.substr(0, end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = head.find("\r\ncontent-length:");
        std::size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
        return bytes.size() >= end + 4 + length;
    }
    bool answered() const { return whole() && bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }
    const char* state() const {
        if (answered()) return "answered";
        if (closed) return "closed without an answer";
        return "no answer";
    }
};

// Reads on `s` until the answer is whole, the socket is closed or `until`
// (what has arrived by then is read even when `until` has passed).
void read_reply(SOCKET s, Reply& reply, Clock::time_point until) {
    char buffer[4096];
    while (!reply.whole() && !reply.closed) {
        auto left = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count());
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval wait{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
        int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready == 0) return;
        int n = ready < 0 ? -1 : recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            reply.closed = true;
            return;
        }
        reply.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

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

// Whether `io`'s worker runs a job posted to it within kDeadline.
bool runs_posted_job(asio::io_context& io) {
    auto ran = std::make_shared<std::promise<void>>();
    asio::post(io, [ran] { ran->set_value(); });
    return ran->get_future().wait_for(kDeadline) == std::future_status::ready;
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
    Seen seen;
    norvex::http::set_log_sink([&seen](norvex::log::Level, std::string_view, std::string_view message,
                                       const norvex::log::Fields&) {
        if (message.rfind("accept error", 0) == 0) seen.accept_error(std::string(message));
        if (message.rfind("[http] ", 0) == 0) seen.request();
    });

    auto runtime = std::make_unique<norvex::Runtime>(kWorkers);
    std::promise<unsigned short> bound;
    auto port_ready = bound.get_future();
    asio::co_spawn(runtime->io(), serve_health(&bound), asio::detached);
    const unsigned short port = port_ready.get();

    // Served before the shortage, by the loop's turn 0 (worker 0); its
    // connection stays open through the shortage, so that it frees no
    // descriptor then. The loop's turn 1 then waits in an accept whose
    // socket was made while handles were still there.
    SOCKET first = new_socket();
    Reply first_reply;
    if (first != INVALID_SOCKET && connect_to(first, port) && send_health(first))
        read_reply(first, first_reply, Clock::now() + kDeadline);
    if (!first_reply.answered()) {
        std::printf("no answer before the shortage\n");
        finish(1);
    }

    // The clients of the rounds and the one still waiting when the shortage
    // ends, made now: connected once no handle is left.
    std::vector<SOCKET> clients(kRounds + 1);
    for (SOCKET& s : clients) s = new_socket();
    seen.set_shortage(true);
    std::vector<SOCKET> hoard;
    auto [taken, refusal] = take_all(hoard);
    std::printf("sockets taken before the refusal: %zu (error %d)\n", taken, refusal);
    if (refusal == 0) {
        std::printf("no shortage: the system gave every socket asked for\n");
        finish(2);
    }
    std::size_t came_free = 0;
    auto settle_start = Clock::now();
    auto quiet_since = settle_start;
    while (Clock::now() - quiet_since < kQuiet && Clock::now() - settle_start < kSettleLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::size_t more = take_all(hoard).first;
        if (more > 0) quiet_since = Clock::now();
        came_free += more;
    }
    std::printf("sockets taken as others gave descriptors back: %zu in %.1f s\n", came_free,
                std::chrono::duration<double>(quiet_since - settle_start).count());

    std::vector<Reply> replies(clients.size());
    int connected = 0;
    auto connect_client = [&](int i) {
        if (clients[i] == INVALID_SOCKET || !connect_to(clients[i], port) || !send_health(clients[i])) {
            std::printf("client %d could not connect or send during the shortage (error %d)\n", i + 1,
                        WSAGetLastError());
            finish(2);
        }
        connected = i + 1;
    };
    auto wait_error = [&](std::size_t count) {
        if (seen.wait_errors(count, kDeadline)) return;
        std::printf("accept error %zu not logged within %lld s\n", count, static_cast<long long>(kDeadline.count()));
        // A connection closed without an answer gives its descriptor back,
        // which can let the next client through as well: that closing, not
        // the round, is then what went wrong.
        for (int i = 0; i < connected; ++i) {
            read_reply(clients[i], replies[i], Clock::now());
            if (replies[i].closed && !replies[i].answered()) {
                std::printf("client %d: closed without an answer during the shortage\n", i + 1);
                finish(1);
            }
        }
        if (!runs_posted_job(runtime->io())) {
            std::printf("the accept loop's worker is stuck\n");
            finish(1);
        }
        if (count == 1)
            std::printf("the shortage did not reach the accept\n");
        else
            std::printf("a round let more than its client through: descriptors came free elsewhere\n");
        finish(2);
    };

    // The loop takes the next worker on each of its turns, failed accepts
    // included. Each round is two turns: the one whose accept fails on the
    // round's client (the logged error that starts the round) and the turn
    // after the loop's pause, which accepts that client; the next client's
    // accept fails after it (the error that ends the round). In the pause the
    // test takes whatever came free (the socket the loop made for the failed
    // accept, which it has closed) and gives back two sockets: one for the
    // next turn's new socket and one for the moment of its accept. The
    // connection keeps one and the following turn's new socket takes the
    // other, so no second client gets through. Turn 1 being the first
    // round's failed one, rounds 1, 2, 3 are accepted by turns 2, 4, 6:
    // workers 2, 1, 0. Two turns a round over three workers reach every
    // worker in three rounds, 2 and 3 having no common divisor. The workers
    // that log the requests are counted, to be sure the turns went so.
    connect_client(0);
    for (int round = 1; round <= kRounds; ++round) {
        wait_error(static_cast<std::size_t>(round));
        auto errors = seen.errors();
        if (round == 1) {
            std::printf("logged: %s\n", errors.front().c_str());
            // The loop logs the error and sets up its pause in one run of its
            // worker: a job posted behind it runs once the loop is waiting in
            // that pause. A worker that does not come back to run it is stuck
            // in that set-up.
            if (!runs_posted_job(runtime->io())) {
                std::printf("the accept loop's worker did not come back from the accept error within %lld s\n",
                            static_cast<long long>(kDeadline.count()));
                finish(1);
            }
        }
        std::size_t retaken = take_all(hoard).first;
        // The turn after this pause: turn 0, the failed turns and the turns
        // that accepted the clients of the rounds before.
        std::size_t turn = errors.size() + static_cast<std::size_t>(round);
        std::printf("round %d: %zu accept errors so far, %zu socket(s) taken again; client %d to be accepted by "
                    "turn %zu (worker %zu)\n",
                    round, errors.size(), retaken, round, turn, turn % kWorkers);
        give_back(hoard, 2);
        connect_client(round);
    }
    wait_error(kRounds + 1);

    // Given a while, before the sockets go back, only to show how the
    // connections fared during the shortage.
    auto shortage_until = Clock::now() + kShortageWait;
    int answered_during = 0;
    for (int i = 0; i < kRounds; ++i) {
        read_reply(clients[i], replies[i], shortage_until);
        answered_during += replies[i].answered() ? 1 : 0;
    }
    seen.set_shortage(false);
    std::printf("clients of the shortage answered before the sockets went back: %d of %d, by %zu of %u workers\n",
                answered_during, kRounds, seen.shortage_workers(), kWorkers);

    give_back(hoard, hoard.size());
    auto start = Clock::now();
    auto until = start + kDeadline;
    SOCKET again = new_socket();
    Reply again_reply;
    if (again != INVALID_SOCKET && connect_to(again, port) && send_health(again)) read_reply(again, again_reply, until);
    bool ok = again_reply.answered();
    std::printf("a new client after the shortage: %s\n", again_reply.state());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        read_reply(clients[i], replies[i], until);
        ok = ok && replies[i].answered();
        std::printf("client %zu: %s\n", i + 1, replies[i].state());
    }
    auto took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("accept errors logged: %zu\n", seen.errors().size());
    if (!ok) {
        std::printf("not every client answered within %lld s after the shortage\n",
                    static_cast<long long>(kDeadline.count()));
        finish(1);
    }
    std::printf("every client answered within %.2f s after the shortage\n", took);
    if (seen.shortage_workers() != kWorkers) {
        std::printf("the connections of the shortage were not seen on every worker\n");
        finish(2);
    }
    norvex::http::set_log_sink({});
    finish(0);
}
