// The service's stop channel, its control handler's answers, and the service
// driver run: stop while serving, stop before serving, bind failure, and a
// server that ends by itself, each with its exact log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "runtime/runtime.hpp"
#include "host/service_control.hpp"
#include "host/service_run.hpp"
#include "runtime/stop_channel.hpp"
#include "log/log_capture.hpp"
#include "support/wait_until.hpp"

namespace norvex {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Runs one receive on the runtime; the future is ready when it completes.
std::future<void> start_receive(Runtime& runtime, StopReceiver& receiver) {
    // The promise sits behind a shared_ptr so the completion handler, which runs on the runtime
    // after this function has returned, still has a promise to fill. The exception_ptr is dropped,
    // so a ready future means the receive finished, not that it succeeded.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // The coroutine holds the receiver by reference, so the caller's receiver must stay alive
    // until the receive completes.
    auto task = [](StopReceiver& r) -> Task<void> { co_await r.receive(); };
    asio::co_spawn(runtime.io(), task(receiver), [done](std::exception_ptr) { done->set_value(); });
    return future;
}

// kWaitLimit is a ceiling for something that must happen. A false result means the future was
// still not ready when the limit ran out.
bool completes(std::future<void>& f) { return f.wait_for(testing::kWaitLimit) == std::future_status::ready; }
// Not a measure of speed: a receive that should stay pending is given a
// moment in which a wrong completion would show.
bool stays_pending(std::future<void>& f) { return f.wait_for(100ms) == std::future_status::timeout; }

TEST(StopChannel, ReceiveCompletesOnAMessageOrAClosedChannel) {
    // The runtime runs the receives while the test thread blocks on their futures.
    Runtime runtime(2);
    {  // a message sent before the receive began waits for it
        auto [sender, receiver] = make_stop_channel();
        // The message is sent before any receive exists, so the channel must keep it until the
        // receive below takes it.
        sender.send();
        auto r = start_receive(runtime, receiver);
        EXPECT_TRUE(completes(r));
    }
    {  // a receive under way is woken by the message
        auto [sender, receiver] = make_stop_channel();
        auto r = start_receive(runtime, receiver);
        // The receive is checked to be pending before the send, so the completion that follows can
        // only come from the send.
        EXPECT_TRUE(stays_pending(r));
        sender.send();
        EXPECT_TRUE(completes(r));
    }
    {  // the sending end gone without a message counts as the signal
        auto [sender, receiver] = make_stop_channel();
        auto r = start_receive(runtime, receiver);
        EXPECT_TRUE(stays_pending(r));
        { StopSender gone = std::move(sender); }
        EXPECT_TRUE(completes(r));
    }
    {  // capacity 1: two messages with the sender kept make one completion
        auto [sender, receiver] = make_stop_channel();
        // Both sends happen before any receive. Only one completion results, and the second
        // receive has to wait for the release to close the channel.
        sender.send();
        sender.send();
        auto first = start_receive(runtime, receiver);
        EXPECT_TRUE(completes(first));
        auto second = start_receive(runtime, receiver);
        EXPECT_TRUE(stays_pending(second));
        // Releasing the kept sender closes the channel, and the pending second receive then
        // completes as if on a message.
        sender.release();
        EXPECT_TRUE(completes(second));
    }
    {  // after the message is taken and the sender released, the channel reads closed
        auto [sender, receiver] = make_stop_channel();
        sender.send();
        // After send then release, the first receive takes the message and the second finds the
        // channel closed. Both complete.
        sender.release();
        auto first = start_receive(runtime, receiver);
        EXPECT_TRUE(completes(first));
        auto second = start_receive(runtime, receiver);
        EXPECT_TRUE(completes(second));
    }
}

TEST(ServiceControlHandler, AnswersAndStopsOnce) {
    Runtime runtime(2);
    struct Case {
        // The control code given to handle, the value handle must return for it, and whether it
        // must wake the receiver.
        std::uint32_t control;
        std::uint32_t answer;
        bool stops;
    };
    // Only the stop and shutdown codes wake the receiver. Interrogate is answered 0 but does not
    // stop, and every other code here, known or unknown, gets 120.
    const Case cases[] = {
        {kServiceControlStop, 0, true},  {kServiceControlShutdown, 0, true}, {kServiceControlInterrogate, 0, false},
        {2 /* PAUSE */, 120, false},     {3 /* CONTINUE */, 120, false},     {128, 120, false},
        {255, 120, false},
    };
    for (const auto& c : cases) {
        // The control code is added to any failure message, so the failing row can be identified.
        SCOPED_TRACE(c.control);
        // Each case has a fresh channel, so a stop sent by an earlier case cannot complete this
        // case's receive.
        auto [sender, receiver] = make_stop_channel();
        ServiceControl control(std::move(sender));
        auto r = start_receive(runtime, receiver);
        // handle answers at once. The stop itself reaches the run only through the channel.
        EXPECT_EQ(control.handle(c.control), c.answer);
        if (c.stops)
            EXPECT_TRUE(completes(r));
        else
            EXPECT_TRUE(stays_pending(r));
        // A later STOP or SHUTDOWN is answered NO_ERROR whatever came before.
        EXPECT_EQ(control.handle(kServiceControlShutdown), 0u);
        // Both calls return 0 even when a stop was already sent in this case, so a repeated stop
        // request never fails in the handler.
        EXPECT_EQ(control.handle(kServiceControlStop), 0u);
        // For a non-stopping code this is the first wake-up. For a stopping code the receive has
        // already completed, and this only confirms it.
        EXPECT_TRUE(completes(r));
    }
}

TEST(ServiceControlHandler, ReleasingTheStateClosesTheChannel) {
    Runtime runtime(2);
    auto [sender, receiver] = make_stop_channel();
    ServiceControl control(std::move(sender));
    auto r = start_receive(runtime, receiver);
    EXPECT_TRUE(stays_pending(r));
    // release drops the sender that the control state holds, which closes the channel and wakes
    // the receive without a message.
    control.release();
    EXPECT_TRUE(completes(r));
}

TEST(ServiceBanner, ThreeLinesUnderTheServiceTarget) {
    testing::LogCapture capture;
    log_service_banner();
    // The rule is 16 + 16 + 15 = 47 copies of one box-drawing character. The banner's middle line
    // sits between two identical rules.
    const std::string rule = "INFO norvex_driver::service: " + std::string(
        "════════════════"
        "════════════════"
        "═══════════════");
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{rule, "INFO norvex_driver::service:   Norvex Driver  v1.0.0  (Windows Service)", rule}));
}

// The service run on a runtime of its own, with the real router and bind and
// a serve that the test can watch or replace.
class ServiceRun : public ::testing::Test {
protected:
    DriverConfig config;
    // Members are destroyed in reverse order, so the runtime is torn down before the capture stops
    // recording, and a run's last log lines are not lost.
    testing::LogCapture capture;
    Runtime runtime{2};
    StopSender sender;
    StopReceiver receiver;
    // Only real_serve's serve sets this. A second set_value would throw std::future_error, so each
    // fixture lets the real serve run at most once.
    std::promise<unsigned short> serving;  // the port, once serving has begun
    // This becomes ready when run_driver_service's coroutine finishes, whether it returned or
    // threw.
    std::future<void> finished;

    ServiceRun() {
        config.driver_host = "127.0.0.1";
        // The start log line shows the configured value, not the bound port, which is why
        // kStartLine ends in ":0".
        config.driver_port = 0;  // any free port
        // The first pair is ready for tests that call start only once.
        new_stop_channel();
    }

    // A channel of its own for each run of a table's case.
    void new_stop_channel() {
        auto [s, r] = make_stop_channel();
        // start moves the receiver into the run, so a table that starts several runs needs a new
        // pair for each one.
        sender = std::move(s);
        receiver = std::move(r);
    }

    // The driver's own serve loop, reporting the port it serves on.
    ServiceRunParts real_serve() {
        ServiceRunParts parts;
        // The router gets a copy of config as it stands now, so later edits to the fixture's
        // config do not reach a router built from this.
        DriverConfig router_config = config;
        // No device functions are given. The tests here only open a TCP connection and never send
        // a request.
        parts.build_router = [router_config] { return http::build_router(router_config, DeviceAccess{}); };
        parts.serve = [this](std::shared_ptr<http::Listener> listener, std::shared_ptr<const http::Router> router) {
            // The listener reports the port it actually bound, which is not config's 0. The value
            // is published before serving starts, so a test can connect to it.
            serving.set_value(listener->local_port());
            return http::serve(std::move(listener), std::move(router));
        };
        return parts;
    }

    void start(ServiceRunParts parts, std::vector<ConfigNotice> notices = {}) {
        auto done = std::make_shared<std::promise<void>>();
        finished = done->get_future();
        // Any exception from the run is dropped. The tests judge the run by its log lines and by
        // whether it finished.
        asio::co_spawn(runtime.io(),
                       run_driver_service(std::move(receiver), config, std::move(parts), std::move(notices)),
                       [done](std::exception_ptr) { done->set_value(); });
    }

    // Returns the lines logged after the first skip lines. std::min clamps skip, so a skip beyond
    // the count gives an empty list: with 5 lines and skip 7, begin + 5 is end.
    std::vector<std::string> lines_after(std::size_t skip) {
        auto all = capture.lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
    }

    static bool accepts(unsigned short port) {
        // The blocking connect uses its own io_context, so it never depends on the runtime under
        // test. Once the listener is closed, the connect is refused and this returns false.
        asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        return !ec;
    }
};

const std::string kInitLine = "INFO norvex_driver::service: [init] MCF VID:PID = 03EB:6119 (détection auto)";
const std::string kStartLine = "INFO norvex_driver::service: [server] Driver MCF démarré → http://127.0.0.1:0";
const std::string kStopWhileServing = "INFO norvex_driver::service: [service] Signal d'arrêt reçu du SCM";

TEST_F(ServiceRun, StopWhileServingClosesTheListenerThenReturns) {
    // Mock mode adds the WARN line, and a fixed device port changes the init line from
    // auto-detection to the fixed-port form.
    config.mcf_mock = true;
    config.device_port = "COM3";
    start(real_serve());
    auto port_future = serving.get_future();
    // Once the port future is ready, the listener is bound and serve has begun.
    ASSERT_EQ(port_future.wait_for(testing::kWaitLimit), std::future_status::ready);
    const unsigned short port = port_future.get();
    EXPECT_TRUE(accepts(port));
    // While serving, the run must not end on its own.
    EXPECT_TRUE(stays_pending(finished));

    // The stop must make the run close the listening socket before finishing, so the later connect
    // attempt fails.
    sender.send();
    ASSERT_TRUE(completes(finished));
    EXPECT_FALSE(accepts(port)) << "the listening socket is still open";
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "INFO norvex_driver::service: [init] MCF VID:PID = 03EB:6119 (port fixé : COM3)",
                  "WARN norvex_driver::service: [init] MCF_MOCK actif — communications série simulées",
                  kStartLine, kStopWhileServing}));
}

// What the loader passed over comes first, one warning each, before the
// lines of what it took.
TEST_F(ServiceRun, LoaderNoticesAreWarnedBeforeTheInitLine) {
    // A number the loader could not read, with the default it took instead.
    ConfigNotice baud;
    baud.kind = ConfigNotice::Kind::NumberNotRead;
    baud.key = "DEVICE_BAUD";
    baud.value = "fast";
    baud.taken = "115200";
    ConfigNotice stopped;
    stopped.kind = ConfigNotice::Kind::ReadingStopped;
    stopped.file = "C:\\shop\\.env";
    stopped.line = 2;
    stopped.stop = DotenvStop::TextAfterBlank;
    // The stop is already waiting, so the run ends right after its start line. The test only looks
    // at the order of the lines.
    sender.send();
    start(real_serve(), {stopped, baud});
    ASSERT_TRUE(completes(finished));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "WARN norvex_driver::service: [init] Fichier C:\\shop\\.env, ligne 2 : texte après un blanc dans "
                  "une valeur sans guillemets (mettez-la entre guillemets) ; cette ligne et toutes les suivantes sont "
                  "ignorées",
                  "WARN norvex_driver::service: [init] DEVICE_BAUD=\"fast\" n'est pas un nombre décimal valide : "
                  "valeur par défaut 115200 utilisée",
                  kInitLine, kStartLine, kStopWhileServing}));
}

TEST_F(ServiceRun, TheRunKeepsItsOwnConfigurationAndStopReceiver) {
    // The optional holds a created but not yet spawned task. That lets the caller's config copy
    // and receiver be destroyed before the run begins.
    std::optional<Task<void>> run;
    {
        DriverConfig given = config;
        given.device_port = "COM5";
        StopReceiver stop = std::move(receiver);
        // real_serve copies the fixture's config, which has no device port. The run's own log line
        // must show COM5 from given.
        run.emplace(run_driver_service(std::move(stop), given, real_serve()));
    }  // the caller's record and receiver are gone before the run starts
    auto done = std::make_shared<std::promise<void>>();
    finished = done->get_future();
    // Spawned only after the inner scope has closed. The init line below can show COM5 only if the
    // run kept its own copy of the configuration.
    asio::co_spawn(runtime.io(), std::move(*run), [done](std::exception_ptr) { done->set_value(); });
    ASSERT_EQ(serving.get_future().wait_for(testing::kWaitLimit), std::future_status::ready);
    sender.send();
    ASSERT_TRUE(completes(finished));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "INFO norvex_driver::service: [init] MCF VID:PID = 03EB:6119 (port fixé : COM5)", kStartLine,
                  kStopWhileServing}));
}

TEST_F(ServiceRun, StopSentDuringStartUpEndsTheRunRightAfterTheStartLine) {
    // The stop is sent and the channel closed before the run even starts. The run still logs its
    // init and start lines before acting on the stop.
    sender.send();
    sender.release();  // as the control handler does
    start(real_serve());
    ASSERT_TRUE(completes(finished));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{kInitLine, kStartLine, kStopWhileServing}));
}

TEST_F(ServiceRun, SendingEndGoneCountsAsTheStop) {
    start(real_serve());
    ASSERT_EQ(serving.get_future().wait_for(testing::kWaitLimit), std::future_status::ready);
    // No message is sent. The closed channel alone must end the run, and it logs the same stop
    // line as a real message does.
    sender.release();
    ASSERT_TRUE(completes(finished));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{kInitLine, kStartLine, kStopWhileServing}));
}

TEST_F(ServiceRun, BindFailureIsLoggedAndTheRunWaitsForTheStop) {
    asio::io_context io;
    // The acceptor holds a loopback port for the whole loop, so the "port in use" case finds the
    // port taken.
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    struct Case {
        const char* name;
        std::string host;
        unsigned short port;
    } const cases[] = {
        {"port in use", "127.0.0.1", holder.local_endpoint().port()},
        {"empty host", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_stop_channel();
        // Lines from earlier cases are counted here, so each case checks only its own output.
        const std::size_t before = capture.lines().size();
        config.driver_host = c.host;
        config.driver_port = c.port;
        bool served = false;
        ServiceRunParts parts = real_serve();
        // This replacement serve records whether it was ever reached. After a failed bind it must
        // not be.
        parts.serve = [&served](std::shared_ptr<http::Listener>, std::shared_ptr<const http::Router>) -> Task<void> {
            served = true;
            co_return;
        };
        start(std::move(parts));

        // The run stays in its wait after the bind failure.
        const std::string error_prefix =
            "ERROR norvex_driver::service: [server] Impossible de démarrer le serveur TCP : ";
        // Two lines, the init and the error, show the bind has failed. Only after that is the run
        // checked to still be waiting for the stop.
        ASSERT_TRUE(testing::wait_until([&] { return lines_after(before).size() >= 2; }));
        EXPECT_TRUE(stays_pending(finished));
        sender.send();
        ASSERT_TRUE(completes(finished));
        EXPECT_FALSE(served);

        auto lines = lines_after(before);
        ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], kInitLine);
        // rfind with position 0 tests for a prefix. The system's error text after it varies, so
        // only its presence is checked below.
        EXPECT_EQ(lines[1].rfind(error_prefix, 0), 0u) << lines[1];
        EXPECT_GT(lines[1].size(), error_prefix.size()) << "no error text";
        // This stop line has no SCM suffix, unlike kStopWhileServing, and it is the only line
        // logged at the stop in this case.
        EXPECT_EQ(lines[2], "INFO norvex_driver::service: [service] Signal d'arrêt reçu");
    }
}

TEST_F(ServiceRun, ServerEndingFirstIsLoggedAndTheRunWaitsForTheStop) {
    struct Case {
        const char* name;
        bool throws;
        // The lines expected between the start line and the stop, which here adds nothing.
        std::vector<std::string> after_start;
    };
    const std::string ended = "INFO norvex_driver::service: [server] Arrêt du driver MCF";
    const Case cases[] = {
        {"error", true, {"ERROR norvex_driver::service: [server] Erreur serveur : accept failed for good", ended}},
        {"no error", false, {ended}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_stop_channel();
        const std::size_t before = capture.lines().size();
        ServiceRunParts parts = real_serve();
        // The flag is copied so the serve lambda does not hold a reference into the loop's case.
        const bool throws = c.throws;
        parts.serve = [throws](std::shared_ptr<http::Listener>,
                               std::shared_ptr<const http::Router>) -> Task<void> {
            // The exception's text must appear in the ERROR line.
            if (throws) throw std::runtime_error("accept failed for good");
            co_return;
        };
        start(std::move(parts));
        // Init and start lines plus the case's own lines. For "error" that is 2 + 2 = 4, and only
        // then is the run checked to be still waiting.
        ASSERT_TRUE(testing::wait_until([&] { return lines_after(before).size() >= 2 + c.after_start.size(); }));
        EXPECT_TRUE(stays_pending(finished));
        sender.send();
        ASSERT_TRUE(completes(finished));

        std::vector<std::string> expected{kInitLine, kStartLine};
        expected.insert(expected.end(), c.after_start.begin(), c.after_start.end());
        EXPECT_EQ(lines_after(before), expected);  // nothing more at the stop
    }
}

}  // namespace
}  // namespace norvex
