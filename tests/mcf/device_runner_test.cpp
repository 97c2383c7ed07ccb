/*
 * Tests the two job entry points, detail::run_simulated and detail::run_on_serial_port, on a
 * Runtime. The device lock is observed from another thread, and port closing is observed through
 * FakePort's destructor. Simulated jobs get a SimulatedTransport, log one info line each and take
 * no lock. Real jobs take the lock before calling the PortOpener and run the operation on a
 * SerialTransport over that port. They destroy the port before releasing the lock, so concurrent
 * real jobs never overlap. A failed open becomes the result without running the operation;
 * check_device is also tested on a ScriptedDevice.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "mcf/certify_invoice.hpp"
#include "mcf/device_status.hpp"
#include "mcf/device_runner.hpp"
#include "mcf/simulated_mcf.hpp"
#include "log/log_capture.hpp"
#include "mcf/scripted_device.hpp"
#include "support/wait_until.hpp"

namespace norvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Asked from another thread: std::mutex cannot tell its own holder.
bool device_lock_held() {
    // If try_lock fails, another owner holds the lock. If it succeeds, the lock is released at
    // once, so the probe leaves the lock as it found it.
    return std::async(std::launch::async, [] {
               if (!device_lock().try_lock()) return true;
               device_lock().unlock();
               return false;
           }).get();
}

// A port that notes whether the device lock is still held when it is closed.
class FakePort : public SerialPort {
public:
    // Closing is the destruction of the port, so the callback marks when the runner lets the port
    // go. Writes succeed and reads always time out, so operations here cannot rely on device
    // replies.
    explicit FakePort(std::function<void()> on_close) : on_close_(std::move(on_close)) {}
    ~FakePort() override { on_close_(); }
    Expected<void, PortError> write_all(std::span<const std::uint8_t>) override { return {}; }
    Expected<std::size_t, PortError> read(std::span<std::uint8_t>) override {
        return PortError{PortError::Kind::Timeout, "timeout"};
    }
    Expected<void, PortError> discard_input() override { return {}; }

private:
    std::function<void()> on_close_;
};

// Records that it ran and always fails with device_not_connected, for the paths where no port is
// obtained.
detail::PortOpener failing_opener(bool* called) {
    return [called]() -> Result<std::unique_ptr<SerialPort>> {
        *called = true;
        return DriverError::device_not_connected("Impossible d'ouvrir COM9 : absent");
    };
}

TEST(DeviceRunner, SimulatedJobGetsTheSimulatedTransportAndTakesNoLock) {
    Runtime runtime(2);
    bool simulated = false;
    bool lock_held = true;
    Result<void> outcome = DriverError::internal_error("not run");
    runtime.block_on([&]() -> Task<void> {
        auto op = [&](McfTransport& transport) -> Result<void> {
            // Both checks run inside the operation, so they see the transport and lock state of
            // the running job.
            simulated = dynamic_cast<SimulatedTransport*>(&transport) != nullptr;
            lock_held = device_lock_held();
            return {};
        };
        outcome = co_await detail::run_simulated(std::move(op));
    }());
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(simulated);
    EXPECT_FALSE(lock_held);
}

TEST(DeviceRunner, OneInfoLinePerSimulatedOperationAndNoneForReal) {
    Runtime runtime(2);
    testing::LogCapture log;
    bool opener_called = false;
    runtime.block_on([&]() -> Task<void> {
        // Two simulated jobs and one real job that fails to open; only simulated jobs log, so
        // exactly two identical lines are expected.
        for (bool mock : {true, true, false}) {
            auto op = [](McfTransport&) -> Result<void> { return {}; };
            if (mock)
                (void)co_await detail::run_simulated(std::move(op));
            else
                (void)co_await detail::run_on_serial_port(failing_opener(&opener_called), std::move(op));
        }
    }());
    EXPECT_TRUE(opener_called);  // the real operation ran, and failed, without a line
    const std::string line = "INFO norvex_driver::driver::serial: [mock] Appel MCF simulé (MCF_MOCK=true)";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
}

TEST(DeviceRunner, TypedOperationsOnTheSimulatedDevice) {
    Runtime runtime(2);
    Result<void> checked = DriverError::internal_error("not run");
    Result<DeviceInfo> info = DriverError::internal_error("not run");
    runtime.block_on([&]() -> Task<void> {
        // Free functions serve as operations; the simulated device answers with fixed values such
        // as the mid and phone checked below.
        checked = co_await detail::run_simulated(&check_device);
        info = co_await detail::run_simulated(&read_device_info);
    }());
    EXPECT_TRUE(checked.ok());
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->status.mid, "XX01000001-1");
    EXPECT_EQ(info->phone, "+000 00 00 00 00");
}

TEST(DeviceRunner, RealJobHoldsTheLockFromOpenUntilAfterClose) {
    Runtime runtime(2);
    std::vector<std::string> events;
    SerialPort* opened = nullptr;
    SerialPort* seen_port = nullptr;
    Result<void> outcome = DriverError::internal_error("not run");
    runtime.block_on([&]() -> Task<void> {
        // Each event reads the lock state as it happens: in the opener, during the operation and
        // in the port's destructor.
        detail::PortOpener opener = [&]() -> Result<std::unique_ptr<SerialPort>> {
            events.push_back(device_lock_held() ? "open under lock" : "open without lock");
            auto port = std::make_unique<FakePort>(
                [&] { events.push_back(device_lock_held() ? "close under lock" : "close without lock"); });
            opened = port.get();
            return std::unique_ptr<SerialPort>(std::move(port));
        };
        auto op = [&](McfTransport& transport) -> Result<void> {
            if (auto* serial = dynamic_cast<SerialTransport*>(&transport)) seen_port = &serial->port();
            events.push_back(device_lock_held() ? "run under lock" : "run without lock");
            return {};
        };
        outcome = co_await detail::run_on_serial_port(std::move(opener), std::move(op));
    }());
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(events, (std::vector<std::string>{"open under lock", "run under lock", "close under lock"}));
    ASSERT_NE(opened, nullptr);
    // The transport given to the operation wraps the very port the opener returned.
    EXPECT_EQ(seen_port, opened);
    EXPECT_FALSE(device_lock_held());
}

TEST(DeviceRunner, OpenFailureIsTheResultAndFreesTheLockAtOnce) {
    Runtime runtime(2);
    bool opener_called = false;
    bool job_ran = false;
    bool lock_free_after = false;
    Result<DeviceInfo> outcome = DriverError::internal_error("not run");
    runtime.block_on([&]() -> Task<void> {
        auto op = [&](McfTransport& transport) {
            job_ran = true;
            return read_device_info(transport);
        };
        // The failed open is returned as the result and the operation never runs; the lock is
        // already free when the caller resumes.
        outcome = co_await detail::run_on_serial_port(failing_opener(&opener_called), std::move(op));
        lock_free_after = !device_lock_held();
    }());
    EXPECT_TRUE(opener_called);
    EXPECT_FALSE(job_ran);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), DriverError::device_not_connected("Impossible d'ouvrir COM9 : absent"));
    EXPECT_TRUE(lock_free_after);
}

TEST(DeviceRunner, ConcurrentRealOperationsTakeTurns) {
    Runtime runtime(2);
    std::atomic<int> open_now{0}, most_open{0}, finished{0};
    std::promise<void> all_done;
    constexpr int kOperations = 4;
    for (int i = 0; i < kOperations; ++i) {
        // Four detached jobs start at once. Each opener raises open_now and lifts most_open with a
        // compare-exchange loop, and each port's destructor lowers open_now again. A maximum above
        // 1 would therefore reveal two ports open together.
        asio::co_spawn(runtime.io(), [&]() -> Task<void> {
            detail::PortOpener opener = [&]() -> Result<std::unique_ptr<SerialPort>> {
                int now = ++open_now;
                int seen = most_open.load();
                while (now > seen && !most_open.compare_exchange_weak(seen, now)) {}
                return std::unique_ptr<SerialPort>(std::make_unique<FakePort>([&] { --open_now; }));
            };
            auto op = [](McfTransport&) -> Result<void> {
                // Not a measure of speed: each operation keeps its port open
                // a while, so two that overlapped would show.
                std::this_thread::sleep_for(15ms);
                return {};
            };
            auto r = co_await detail::run_on_serial_port(std::move(opener), std::move(op));
            EXPECT_TRUE(r.ok());
            if (++finished == kOperations) all_done.set_value();
        }, asio::detached);
    }
    // The last job to finish fulfils the promise, so this waits for all four before checking the
    // counters.
    all_done.get_future().wait();
    EXPECT_EQ(most_open.load(), 1);
    EXPECT_EQ(open_now.load(), 0);
}

TEST(DeviceRunner, SequenceFailureClosesThePortAndTheNextOperationOpensAgain) {
    Runtime runtime(2);
    int opens = 0, closes = 0;
    Result<DeviceStatus> failed = DriverError::internal_error("not run");
    Result<void> next = DriverError::internal_error("not run");
    bool lock_free_between = false;
    runtime.block_on([&]() -> Task<void> {
        detail::PortOpener opener = [&]() -> Result<std::unique_ptr<SerialPort>> {
            ++opens;
            return std::unique_ptr<SerialPort>(std::make_unique<FakePort>([&] { ++closes; }));
        };
        auto timing_out = [](McfTransport&) -> Result<DeviceStatus> {
            return DriverError::mcf_timeout();
        };
        // The same opener is copied into both jobs. The timeout becomes the result and the port is
        // closed before the lock is freed, so the next job opens a new port.
        failed = co_await detail::run_on_serial_port(opener, std::move(timing_out));
        lock_free_between = !device_lock_held() && closes == 1;
        auto fine = [](McfTransport&) -> Result<void> { return {}; };
        next = co_await detail::run_on_serial_port(opener, std::move(fine));
    }());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), DriverError::mcf_timeout());
    EXPECT_TRUE(lock_free_between);
    EXPECT_TRUE(next.ok());
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(closes, 2);
}

TEST(DeviceRunner, TheOperationOutlivesACallerThatStoppedWaiting) {
    // The waiting task is gone (its worker stopped) while the job runs: the
    // job still has its input and runs the whole sequence.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false}, resumed{false};
    std::promise<void> teardown_began;
    testing::ScriptedDevice device;
    device.set_default(CMD_PAYMENT, "R");
    std::thread opener;
    {
        // The runtime's destructor at the closing brace blocks on the running job. The release
        // must therefore come from a separate thread, and only after the queued job is dropped,
        // which proves teardown is under way.
        Runtime runtime(1, 1);
        asio::co_spawn(runtime.io(), [&]() -> Task<void> {
            InvoiceRequest request;
            request.isf = "S1";
            request.invoice_number = "F-1";
            request.payments = {{"E", 1}};
            // The request is moved into the operation itself, so the job keeps its input after the
            // coroutine that built it is gone. The operation certifies on the scripted device, not
            // on the transport.
            auto op = [&, request = std::move(request)](McfTransport&) mutable {
                started = true;
                released.wait();
                return certify_invoice(device, std::move(request));
            };
            (void)co_await detail::run_simulated(std::move(op));
            resumed = true;
        }, asio::detached);
        EXPECT_TRUE(testing::wait_until([&] { return started.load(); }));
        // A second job queues behind the running one: the runtime's teardown
        // drops it, which tells the opener that the teardown has begun.
        runtime.blocking().submit([] {}, [&](Result<void> r) {
            EXPECT_FALSE(r.ok());
            teardown_began.set_value();
        });
        runtime.io().stop();
        opener = std::thread([&] {
            teardown_began.get_future().wait();
            release.set_value();
        });
    }  // the runtime waits for the running job, then drops the task unresumed
    opener.join();
    EXPECT_FALSE(resumed);
    ASSERT_FALSE(device.sent().empty());
    EXPECT_EQ(device.sent().back().cmd, CMD_CLOSE_INVOICE);
    // The NIM field is empty because this device was given no status reply; the whole sequence
    // through close still ran after release.
    EXPECT_EQ(device.data_of(CMD_OPEN_INVOICE), (std::vector<std::string>{"1,Caisse,,FV,TTC,S1,F-1"}));
}

TEST(CheckDevice, SucceedsWheneverTheStatusExchangeDoes) {
    struct Case {
        Result<McfReply> reply;
        Result<void> expected;
    };
    const Case cases[] = {
        {testing::ScriptedDevice::reply("XX,1"), Result<void>{}},
        {testing::ScriptedDevice::reply("E:busy"), Result<void>{}},
        {testing::ScriptedDevice::reply(""), Result<void>{}},
        {DriverError::mcf_timeout(), DriverError::mcf_timeout()},
        {DriverError::serial_error("gone"), DriverError::serial_error("gone")},
    };
    // Any completed status exchange counts as success, even a refusal or an empty reply, and only
    // exchange errors pass through. Each case sends one status command with empty data.
    for (const auto& c : cases) {
        testing::ScriptedDevice device;
        device.queue(CMD_STATUS, c.reply);
        auto r = check_device(device);
        EXPECT_EQ(r.ok(), c.expected.ok());
        if (!r.ok() && !c.expected.ok()) {
            EXPECT_EQ(r.error(), c.expected.error());
        }
        EXPECT_EQ(device.sent(), (std::vector<testing::SentCommand>{{CMD_STATUS, ""}}));
    }
}

}  // namespace
}  // namespace norvex
