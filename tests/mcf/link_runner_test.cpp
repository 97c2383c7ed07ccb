// Whole device operations through the runner over a real serial port, with the
// fake MCF of tests/tools/fake_mcf.py on the other end (see link_test.cpp):
// after each kind of device fault the port is closed, the device lock is free,
// and the next operation goes through once the device answers again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <utility>
#include "runtime/task.hpp"

#include "config/config.hpp"
#include "json/value.hpp"
#include "mcf/certify_invoice.hpp"
#include "mcf/device_status.hpp"
#include "mcf/device_runner.hpp"
#include "mcf/fake_mcf_log.hpp"
#include "mcf/frame.hpp"
#include "mcf/port_open.hpp"
#include "mcf/serial_port.hpp"

namespace norvex {

void PrintTo(const DeviceInfo& info, std::ostream* os) { *os << to_json(serialize_device_info(info)); }
void PrintTo(const BillResult& r, std::ostream* os) {
    *os << "{" << r.qr_code << " | " << r.security_code << " | " << r.nim << " | " << r.ifu << " | " << r.invoice_number
        << " | " << r.datetime << " | " << r.bill_counter << " | " << r.total_counter << " | " << r.bill_type << " | "
        << r.mcf_reference << "}";
}

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The opened port, counting its close.
class CountedPort : public SerialPort {
public:
    CountedPort(std::unique_ptr<SerialPort> inner, std::atomic<int>* closes) : inner_(std::move(inner)), closes_(closes) {
        name_ = inner_->name();
    }
    ~CountedPort() override {
        inner_.reset();
        ++*closes_;
    }
    Expected<void, PortError> write_all(std::span<const std::uint8_t> bytes) override { return inner_->write_all(bytes); }
    Expected<std::size_t, PortError> read(std::span<std::uint8_t> buf) override { return inner_->read(buf); }
    Expected<void, PortError> discard_input() override { return inner_->discard_input(); }

private:
    std::unique_ptr<SerialPort> inner_;
    std::atomic<int>* closes_;
};

// The product's exchange with a reply deadline a test can wait for; the
// runner itself always hands out the product's 30-second one.
class ShortDeadlineTransport final : public McfTransport {
public:
    explicit ShortDeadlineTransport(SerialPort& port) : port_(port) {}
    Result<McfReply> transact(std::uint8_t cmd, std::string_view data) override {
        return detail::mcf_transact_within(port_, cmd, data, 800ms);
    }

private:
    SerialPort& port_;
};

// Taken from the test's thread, which never holds it.
bool device_lock_free() {
    if (!device_lock().try_lock()) return false;
    device_lock().unlock();
    return true;
}

ProductInput line(std::string label, std::string tax, double price, std::optional<double> quantity = std::nullopt) {
    ProductInput product;
    product.label = std::move(label);
    product.tax = std::move(tax);
    product.price = price;
    product.quantity = quantity;
    return product;
}

InvoiceRequest three_line_invoice() {
    InvoiceRequest request;
    request.isf = "S1";
    request.invoice_number = "F-42";
    request.products = {line("Café crème", "B", 1500), line("Croissant", "B", 800, 2.0), line("Eau 50 cl", "A", 972)};
    request.payments = {{"E", 4072}};
    return request;
}

// Device commands of that invoice, in order: 1 status, 2 client, 3 open,
// 4-6 lines, 7 subtotal, 8 payment, 9 close.

class McfLinkRunner : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("NORVEX_TEST_MCF_PORT");
        if (!port || !*port) GTEST_SKIP() << "needs the fake MCF (ctest -R mcf_link)";
        port_name_ = port;
        config_.device_port = port_name_;
    }

    // Runs `op` as a real device operation on the port of config_.
    template <class F>
    auto run(F op) -> std::invoke_result_t<F&, McfTransport&> {
        using R = std::invoke_result_t<F&, McfTransport&>;
        std::optional<R> out;
        detail::PortOpener opener = [this]() -> Result<std::unique_ptr<SerialPort>> {
            auto opened = detail::open_mcf_port_with(config_, {});
            if (!opened.ok()) return std::move(opened).error();
            ++opens_;
            return std::unique_ptr<SerialPort>(std::make_unique<CountedPort>(std::move(opened).value(), &closes_));
        };
        runtime_.block_on([&]() -> Task<void> {
            auto result = co_await detail::run_on_serial_port(std::move(opener), std::move(op));
            out.emplace(std::move(result));
        }());
        return std::move(*out);
    }

    // Arms the fake device: `script` answers a later device command.
    void arm(const std::string& script) {
        auto op = [script](McfTransport& transport) { return transport.transact(CMD_STATUS, "arm:" + script); };
        auto armed = run(std::move(op));
        ASSERT_TRUE(armed.ok()) << script << ": " << armed.error().message();
    }

    Result<BillResult> certify(bool short_deadline = false) {
        auto op = [short_deadline](McfTransport& given) {
            if (!short_deadline) return certify_invoice(given, three_line_invoice());
            ShortDeadlineTransport transport(dynamic_cast<SerialTransport&>(given).port());
            return certify_invoice(transport, three_line_invoice());
        };
        return run(std::move(op));
    }

    static void expect_certified(const Result<BillResult>& r, const std::string& label) {
        ASSERT_TRUE(r.ok()) << label << ": " << r.error().code() << " " << r.error().message();
        EXPECT_EQ(r->security_code, "SIG000042") << label;
        EXPECT_EQ(r->invoice_number, "F-42") << label;
        EXPECT_EQ(r->mcf_reference, "XX01000001-1-42") << label;
    }

    std::string port_name_;
    DriverConfig config_;
    Runtime runtime_{2};
    std::atomic<int> opens_{0};
    std::atomic<int> closes_{0};
};

TEST_F(McfLinkRunner, EveryDeviceFaultEndsTheOperationCleanlyAndTheNextOneGoesThrough) {
    using Kind = DriverError::Kind;
    struct Case {
        std::string label;
        std::string armed;     // fake device script and the command it hits
        bool short_deadline;   // the fault is only seen when the reply deadline passes
        Kind kind;
        std::optional<Kind> or_kind;
    };
    const Case cases[] = {
        {"silent on the status read", "1:silence", true, Kind::MCF_TIMEOUT, std::nullopt},
        {"NAK storm on the invoice opening", "3:nak:4", false, Kind::MCF_NAK, std::nullopt},
        {"garbage for the first line", "4:garbage", false, Kind::SERIAL_ERROR, std::nullopt},
        {"short garbage for the payment", "8:garbage-short", false, Kind::SERIAL_ERROR, std::nullopt},
        // Linux reads the hang-up as an error; Wine's COM layer may only go quiet.
        {"gone in the middle of the lines", "5:vanish", true, Kind::SERIAL_ERROR, Kind::MCF_TIMEOUT},
    };
    for (const auto& c : cases) {
        arm(c.armed);
        auto failed = certify(c.short_deadline);
        const bool lock_free = device_lock_free();
        ASSERT_FALSE(failed.ok()) << c.label;
        EXPECT_TRUE(failed.error().kind() == c.kind || failed.error().kind() == c.or_kind)
            << c.label << ": " << failed.error().code() << " " << failed.error().message();
        EXPECT_TRUE(lock_free) << c.label;
        EXPECT_EQ(closes_.load(), opens_.load()) << c.label << ": port left open";

        // The device answers again: the whole invoice goes through, with the
        // product's deadline.
        expect_certified(certify(), c.label);
        EXPECT_TRUE(device_lock_free()) << c.label;
        EXPECT_EQ(closes_.load(), opens_.load()) << c.label;
    }
}

// An answer that comes after the operation gave up on it, or stray bytes after
// a complete exchange, wait in the line for the next operation: it must read
// what a healthy device gives and send the device the very same commands.
TEST_F(McfLinkRunner, ALateOrStrayAnswerChangesNothingInLaterOperations) {
    const testing::FakeMcfLog log;
    const auto healthy_info = run(&read_device_info);
    ASSERT_TRUE(healthy_info.ok()) << healthy_info.error().message();
    std::size_t from = log.lines().size();
    const auto healthy_bill = certify();
    ASSERT_TRUE(healthy_bill.ok()) << healthy_bill.error().message();
    const auto healthy_commands = log.requests_from(from);
    ASSERT_EQ(healthy_commands.size(), 9u);

    using Kind = DriverError::Kind;
    struct Case {
        std::string label;
        std::string armed;
        bool bill;                  // met by a certification, else by a status check
        std::optional<Kind> fails;  // how that operation ends
        std::string event;          // logged by the device once the bytes are in the line
    };
    const Case cases[] = {
        // Answered 1.2 s after the short deadline.
        {"late answer to a check's status", "1:late:2000", false, Kind::MCF_TIMEOUT, "< late"},
        {"late answer to a bill's close", "9:late:2000", true, Kind::MCF_TIMEOUT, "< late"},
        {"stray tail after a check", "1:tail:10", false, std::nullopt, "< tail"},
        {"stray tail after a bill", "9:tail:10", true, std::nullopt, "< tail"},
    };
    for (const auto& c : cases) {
        arm(c.armed);
        from = log.lines().size();
        std::optional<Kind> failed;
        if (c.bill) {
            if (auto r = certify(true); !r.ok()) failed = r.error().kind();
        } else {
            auto check = [](McfTransport& given) {
                ShortDeadlineTransport transport(dynamic_cast<SerialTransport&>(given).port());
                return check_device(transport);
            };
            if (auto r = run(std::move(check)); !r.ok()) failed = r.error().kind();
        }
        EXPECT_EQ(failed, c.fails) << c.label;
        ASSERT_TRUE(log.wait_for(c.event, from)) << c.label;

        auto info = run(&read_device_info);
        ASSERT_TRUE(info.ok()) << c.label << ": " << info.error().message();
        EXPECT_EQ(*info, *healthy_info) << c.label;
        from = log.lines().size();
        auto bill = certify();
        ASSERT_TRUE(bill.ok()) << c.label << ": " << bill.error().message();
        EXPECT_EQ(*bill, *healthy_bill) << c.label;
        EXPECT_EQ(log.requests_from(from), healthy_commands) << c.label;
    }
}

TEST_F(McfLinkRunner, FailedOpenLeavesTheLockFree) {
    config_.device_port = port_name_ + "9";  // no such port
    bool ran = false;
    auto op = [&ran](McfTransport& transport) {
        ran = true;
        return read_device_status(transport);
    };
    auto r = run(std::move(op));
    const bool lock_free = device_lock_free();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), DriverError::Kind::DEVICE_NOT_CONNECTED) << r.error().message();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(lock_free);
    EXPECT_EQ(opens_.load(), 0);

    config_.device_port = port_name_;
    auto status = run(&read_device_status);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(status->mid, "XX01000001-1");
    EXPECT_EQ(status->tax_b, "18.00");
}

// The product's own entry point: configuration, port resolution and open.
TEST_F(McfLinkRunner, ProductEntryPointRecoversAfterANakStorm) {
    const DriverConfig& product = driver_config();
    if (product.mcf_mock || product.device_port != port_name_) {
        GTEST_SKIP() << "needs DEVICE_PORT naming the fake MCF (set by fake_mcf.py)";
    }
    arm("1:nak:4");
    std::optional<Result<DeviceStatus>> failed, next;
    bool lock_free = false;
    runtime_.block_on([&]() -> Task<void> {
        auto op = &read_device_status;
        auto first = co_await run_mcf_operation(op);
        lock_free = device_lock_free();
        failed.emplace(std::move(first));
        auto second = co_await run_mcf_operation(op);
        next.emplace(std::move(second));
    }());
    ASSERT_FALSE(failed->ok());
    EXPECT_EQ(failed->error(), DriverError::mcf_nak());
    EXPECT_TRUE(lock_free);
    ASSERT_TRUE(next->ok()) << next->error().message();
    EXPECT_EQ((*next)->mid, "XX01000001-1");
}

}  // namespace
}  // namespace norvex
