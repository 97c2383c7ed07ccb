// Fuzz target: arbitrary bytes through one HTTP connection of the driver
// (its read, the router with the simulated MCF, its write), as a client on a
// loopback socket sends them. Whatever arrives, the process goes on and the
// connection ends.
//
// The first byte of an input is not sent: it says how the client ends its
// side. Even ('h'), it half-closes as soon as it has sent the rest, so that a
// request waiting on the device is mostly abandoned (the connection sees the
// client leave while the answer is prepared). Odd ('w'), it keeps its side
// open until the connection has done all it can with what was sent (answers
// written, and waiting for more bytes or closed), up to kPatience, and only
// then half-closes: so device answers are written after their watch, and the
// connection goes on to the next request after them.
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "config/config.hpp"
#include "http/connection.hpp"
#include "http/router.hpp"
#include "log/logger.hpp"
#include "mcf/device_access.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace execution = asio::execution;
using asio::ip::tcp;

// How long a waiting client waits at most for its answers. Each command to
// the simulated MCF takes 10 ms, so this lets a few device requests (or a
// small bill) be answered; a long bill or many pipelined device requests
// are left, as a client with a time-out would, rather than slowing the run.
constexpr auto kPatience = std::chrono::milliseconds(250);

// What the harness knows of one connection's work, to tell when it is only
// waiting for the client. A quiet period after the last byte would either
// be long (a fixed sleep per input) or guess; instead the connection runs on
// an executor that counts what it runs (CountingExecutor), its device
// operations are counted, and a probe on the connection's thread sees when
// nothing is left to run (see look()). Counters touched off that thread are
// atomic; the others belong to it.
struct Activity {
    Activity(asio::io_context::executor_type io, asio::io_context::executor_type client) : io(io), client(client) {}

    const asio::io_context::executor_type io;      // the connection's thread
    const asio::io_context::executor_type client;  // the client's, woken by the verdict
    int server_fd = -1;                            // the connection's socket, for its unread input
    std::atomic<std::size_t> queued{0};            // handed to the connection's executor, not run yet
    std::atomic<std::uint64_t> ran{0};             // pieces of the connection's work run so far
    std::size_t device_calls = 0;                  // device operations under way
    std::function<void()> on_device_done;          // a probe waiting for them
    std::atomic<bool> ended{false};                // the connection's task has ended
    std::atomic<bool> stop_looking{false};         // the client waits no more
    std::atomic<bool> quiet{false};                // the probe's verdict, for the client

    void tell_quiet() {
        quiet = true;
        asio::post(client, [] {});
    }
};

// An executor that runs the connection's work on the given one and counts it:
// whatever the connection resumes on (I/O completions, its own posts, a
// blocking job's end) goes through execute(). Properties are those of the
// inner executor, so the connection behaves as on the bare one.
class CountingExecutor {
public:
    CountingExecutor(asio::any_io_executor inner, std::shared_ptr<Activity> activity)
        : inner_(std::move(inner)), activity_(std::move(activity)) {}

    const std::shared_ptr<Activity>& activity() const noexcept { return activity_; }

    template <class Property>
    auto query(const Property& p) const noexcept -> decltype(asio::query(std::declval<const asio::any_io_executor&>(), p)) {
        return asio::query(inner_, p);
    }
    template <class Property,
              class = decltype(asio::require(std::declval<const asio::any_io_executor&>(), std::declval<const Property&>()))>
    CountingExecutor require(const Property& p) const {
        return CountingExecutor(asio::require(inner_, p), activity_);
    }
    template <class Property,
              class = decltype(asio::prefer(std::declval<const asio::any_io_executor&>(), std::declval<const Property&>()))>
    CountingExecutor prefer(const Property& p) const {
        return CountingExecutor(asio::prefer(inner_, p), activity_);
    }

    template <class F>
    void execute(F&& f) const {
        activity_->queued.fetch_add(1);
        execution::execute(inner_, [activity = activity_, f = std::forward<F>(f)]() mutable {
            activity->ran.fetch_add(1);
            activity->queued.fetch_sub(1);
            std::move(f)();
        });
    }

    friend bool operator==(const CountingExecutor& a, const CountingExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.activity_ == b.activity_;
    }

private:
    asio::any_io_executor inner_;
    std::shared_ptr<Activity> activity_;
};

// Bytes the client sent that the connection's socket holds unread. Once the
// connection has closed its socket the call fails: nothing is unread.
std::size_t unread_bytes(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

// Runs on the connection's thread, at the back of its queue. The connection
// is only waiting for the client when no device operation is under way,
// nothing is queued for it, no byte the client sent is left unread by its
// socket, and no piece of its work ran since the previous look saw the same:
// that previous look was queued behind everything then pending (an I/O
// completion the system had already delivered, a timer's cancel), so all of
// it has run since, and a piece that ran would have moved `ran`.
void look(const std::shared_ptr<Activity>& a, std::uint64_t seen, bool seen_still) {
    if (a->stop_looking) return;
    if (a->ended) return a->tell_quiet();
    if (a->device_calls > 0) {
        a->on_device_done = [w = std::weak_ptr<Activity>(a)] {
            if (auto a = w.lock()) look(a, 0, false);
        };
        return;
    }
    bool still = a->queued == 0 && unread_bytes(a->server_fd) == 0;
    std::uint64_t ran = a->ran;
    if (still && seen_still && seen == ran) return a->tell_quiet();
    asio::post(a->io, [a, ran, still] { look(a, ran, still); });
}

// A device operation, counted as work of the connection that asked for it
// (its task runs on that connection's CountingExecutor; the logging that
// would put it on a span's executor is off). A connection left by its client
// lets its operation run to its end: that one is counted in its own activity,
// not in the next input's.
template <class R, class... Args>
norvex::Task<R> counted(std::function<norvex::Task<R>(Args...)> operation, Args... args) {
    auto executor = co_await asio::this_coro::executor;
    const CountingExecutor* counting = executor.template target<CountingExecutor>();
    std::shared_ptr<Activity> a = counting ? counting->activity() : nullptr;
    struct Call {
        std::shared_ptr<Activity> a;
        explicit Call(std::shared_ptr<Activity> activity) : a(std::move(activity)) {
            if (a) ++a->device_calls;
        }
        ~Call() {
            if (a && --a->device_calls == 0 && a->on_device_done)
                asio::post(a->io, std::exchange(a->on_device_done, nullptr));
        }
    } call(std::move(a));
    co_return co_await operation(std::move(args)...);
}

norvex::DeviceAccess counted_device_access() {
    norvex::DeviceAccess d = norvex::real_device_access();
    d.check = [op = d.check] { return counted(op); };
    d.info = [op = d.info] { return counted(op); };
    d.certify = [op = d.certify](norvex::InvoiceRequest request) { return counted(op, std::move(request)); };
    d.list_ports = [op = d.list_ports] { return counted(op); };
    d.detect_port = [op = d.detect_port] { return counted(op); };
    return d;
}

struct Server {
    norvex::Runtime runtime{2};
    asio::io_context client_io;
    tcp::acceptor acceptor{client_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::shared_ptr<const norvex::http::Router> router =
        norvex::http::build_router(norvex::driver_config(), counted_device_access());
};

// The client's reading: everything the connection sends, dropped, until it
// closes. Reading all along keeps a connection that writes many answers from
// waiting on a full socket while the client is still sending.
struct Reader {
    explicit Reader(tcp::socket& s) : socket(s) {}

    tcp::socket& socket;
    char chunk[16384];
    bool closed = false;

    void start() {
        socket.async_read_some(asio::buffer(chunk), [this](boost::system::error_code ec, std::size_t) {
            if (ec)
                closed = true;
            else
                start();
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The simulated MCF answers device requests; the request lines stay quiet.
    setenv("MCF_MOCK", "1", 1);
    setenv("NORVEX_LOG", "off", 1);
    norvex::log::init_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server* server = new Server;  // kept for the whole run: tasks of earlier inputs may still finish
    if (size == 0) return 0;
    const bool wait_for_answers = data[0] & 1;
    ++data;
    --size;

    asio::io_context& client_io = server->client_io;
    client_io.restart();
    auto activity = std::make_shared<Activity>(server->runtime.io().get_executor(), client_io.get_executor());
    asio::any_io_executor executor = CountingExecutor(server->runtime.io().get_executor(), activity);

    // Connected and accepted without blocking: libFuzzer's timer signal
    // (SIGALRM, no SA_RESTART) fails a blocking connect or accept with EINTR,
    // which would end the run for no fault of the driver. The reactor's own
    // wait shrugs the signal off. The accepted socket runs on the counting
    // executor too: the connection's watch and signal take its executor.
    tcp::socket client(client_io);
    tcp::socket accepted(executor);
    std::optional<boost::system::error_code> connect_result, accept_result;
    server->acceptor.async_accept(accepted, [&accept_result](boost::system::error_code ec) { accept_result = ec; });
    client.async_connect(server->acceptor.local_endpoint(),
                         [&connect_result](boost::system::error_code ec) { connect_result = ec; });
    while (!connect_result || !accept_result) client_io.run_one();
    client_io.restart();  // out of work once both ended, so stopped
    // A failure here is real (descriptors used up by connections that never
    // closed, say): it still ends the run.
    if (*connect_result) throw boost::system::system_error(*connect_result, "connect");
    if (*accept_result) throw boost::system::system_error(*accept_result, "accept");
    activity->server_fd = accepted.native_handle();

    std::promise<void> ended;
    auto connection = norvex::http::serve_connection(std::move(accepted), server->router);
    asio::co_spawn(executor, std::move(connection), [&ended, activity](std::exception_ptr) {
        activity->ended = true;
        ended.set_value();
    });

    Reader reader(client);
    reader.start();
    bool sent = false;
    asio::async_write(client, asio::buffer(data, size), [&sent](boost::system::error_code, std::size_t) { sent = true; });
    while (!sent) client_io.run_one();

    boost::system::error_code ec;
    if (wait_for_answers) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            activity->quiet = false;
            asio::post(activity->io, [activity] { look(activity, 0, false); });
            while (!activity->quiet && !reader.closed && client_io.run_one_until(deadline) > 0) {
            }
            if (!activity->quiet) break;  // the connection closed, or patience ran out
            // Quiet; what it sent last may still be on its way here, and a
            // connection held up by a full socket is not done: look again.
            client_io.poll();
            if (reader.closed || client.available(ec) == 0) break;
        }
        activity->stop_looking = true;
    }

    client.shutdown(tcp::socket::shutdown_send, ec);
    while (!reader.closed) client_io.run_one();
    client.close(ec);
    ended.get_future().wait();
    return 0;
}
