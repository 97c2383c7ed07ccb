// Prints how long certifications take on the simulated MCF: one at a time
// against the floor of 10 ms per exchange, and 100 at once (simulated jobs
// take no lock, so they should overlap almost fully).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "mcf/certify_invoice.hpp"
#include "mcf/device_runner.hpp"

namespace asio = boost::asio;
using namespace norvex;
using Clock = std::chrono::steady_clock;

namespace {

// kLines sets both the invoice size and the exchange count: with 10 lines, kExchanges is 5 + 10 +
// 1 = 16.
constexpr int kLines = 10;
// status, client, open, the lines, subtotal, one payment, close
constexpr int kExchanges = 5 + kLines + 1;

InvoiceRequest ten_line_invoice() {
    InvoiceRequest r;
    r.client_type = "PP";
    r.isf = "S1";
    r.invoice_number = "F-1";
    for (int i = 0; i < kLines; ++i) {
        ProductInput p;
        p.label = "Article " + std::to_string(i);
        p.tax = "B";
        p.price = 1000 + i;
        p.quantity = 2;
        r.products.push_back(p);
    }
    r.payments.push_back({"E", 20000});
    return r;
}

Task<Result<BillResult>> certify_on_mock() {
    // The request is captured by copy, and the lambda is mutable so certify_invoice can take it by
    // move.
    auto op = [request = ten_line_invoice()](McfTransport& transport) mutable {
        return certify_invoice(transport, std::move(request));
    };
    co_return co_await detail::run_simulated(std::move(op));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    Runtime runtime;

    std::vector<double> single;
    // Fifteen sequential runs; after sorting, the middle entry at index 7 is the median.
    for (int i = 0; i < 15; ++i) {
        auto start = Clock::now();
        runtime.block_on([]() -> Task<void> {
            auto r = co_await certify_on_mock();
            if (!r.ok()) std::fprintf(stderr, "certification failed\n");
        }());
        single.push_back(ms(Clock::now() - start));
    }
    std::sort(single.begin(), single.end());
    const double median = single[single.size() / 2];
    // At 10 ms per exchange, 16 exchanges give a 160 ms floor, and the overhead printed is the
    // median minus that.
    const double floor = kExchanges * 10.0;
    std::printf("mock certification, %d lines, %d exchanges: median %.2f ms, floor %.0f ms, overhead %.2f ms (goal <= 1 ms)\n",
                kLines, kExchanges, median, floor, median - floor);
    // What the system's own sleeps cost: the part of the overhead that is not the driver's.
    std::vector<double> sleeps;
    // The same number of plain 10 ms sleeps, timed the same way, separates the system's sleep
    // overshoot from what the driver adds.
    for (int i = 0; i < 15; ++i) {
        auto s = Clock::now();
        for (int e = 0; e < kExchanges; ++e) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sleeps.push_back(ms(Clock::now() - s));
    }
    std::sort(sleeps.begin(), sleeps.end());
    std::printf("  %d plain 10 ms sleeps on this machine: median %.2f ms (driver overhead beyond them %.2f ms)\n",
                kExchanges, sleeps[sleeps.size() / 2], median - sleeps[sleeps.size() / 2]);

    constexpr int kConcurrent = 100;
    std::atomic<int> left{kConcurrent};
    std::promise<void> all_done;
    auto start = Clock::now();
    for (int i = 0; i < kConcurrent; ++i) {
        // The lambda captures left and all_done by reference; main blocks on all_done before they
        // leave scope, so every coroutine has finished with them first.
        asio::co_spawn(runtime.io(), [&]() -> Task<void> {
            auto r = co_await certify_on_mock();
            if (!r.ok()) std::fprintf(stderr, "certification failed\n");
            // Only the coroutine that brings the count to zero sets the promise, so it is set
            // exactly once.
            if (--left == 0) all_done.set_value();
        }, asio::detached);
    }
    all_done.get_future().wait();
    const double together = ms(Clock::now() - start);
    // Compares the batch with one certification: 240 ms against a 160 ms median prints 1.50x, the
    // edge of the goal.
    std::printf("%d concurrent mock certifications: %.2f ms, %.2fx one certification (goal <= 1.5x)\n", kConcurrent,
                together, together / median);
    return 0;
}
