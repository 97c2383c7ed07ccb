// Time per MCF exchange over a real pseudo-terminal against a device that
// answers at once: what the driver adds to a round trip. Prints the median,
// the 99th percentile and the slowest exchange, and how many exchanges came
// near the 100 ms read time-out (there should be none); then the time of a
// whole 10-line invoice certification over the same port.
//
//   norvex_bench_serial [exchanges] [certifications]
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mcf/certify_invoice.hpp"
#include "mcf/frame.hpp"
#include "mcf/serial_port.hpp"

using namespace norvex;
using Clock = std::chrono::steady_clock;

namespace {

// What the device answers to each command of a certification.
std::string reply_text(std::uint8_t cmd) {
    // Each listed command gets fixed reply text; any other command gets the default text.
    switch (cmd) {
    case CMD_STATUS: {
        std::string text = "XX01000001-1,0000000000001,20260315101500,41,17,0,20260315101500,FV,SIG000041,MCF/0041,0.00";
        text += ",0.00,18.00,10.00";
        // Appends thirteen ",0.00" fields, one for each group from 3 through 15, after the fields
        // written out above.
        for (int group = 3; group < 16; ++group) text += ",0.00";
        return text + ",0,0,0,0";
    }
    case CMD_CLIENT_INFO: return "";
    case CMD_OPEN_INVOICE: return "18,42";
    case CMD_ADD_ITEM: return "1180.00,1180.00,0,0";
    case CMD_SUBTOTAL: {
        std::string text = "64900.00";
        for (int i = 0; i < 34; ++i) text += ",0";
        return text;
    }
    case CMD_PAYMENT: return "R0";
    // The close reply carries "SIG000042" and "XX01000001-1", which main's certification check
    // compares against.
    case CMD_CLOSE_INVOICE: return "18,42,FV,20260315101500,XX01000001-1,0000000000001,SIG000042,F-42";
    default: return "E:commande inconnue";
    }
}

// A zero-latency device: answers each complete request (ending with ETX) with
// the reply to its command, carrying the request's SEQ and CMD.
void serve(int master, std::atomic<bool>& stop) {
    // Bytes accumulate across reads because a request can arrive in several pieces.
    std::vector<std::uint8_t> pending;
    std::uint8_t buf[512];
    while (!stop) {
        pollfd p{master, POLLIN, 0};
        // The 20 ms poll limit lets the loop notice stop within about 20 ms, which bounds the join
        // in main.
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) continue;
        pending.insert(pending.end(), buf, buf + n);
        // A request counts as complete only with at least 10 bytes and ETX as its last byte; until
        // then reading goes on.
        if (pending.size() < 10 || pending.back() != ETX) continue;
        // SEQ and CMD are taken from bytes 2 and 3 and echoed so the reply matches its request.
        const std::uint8_t seq = pending[2], cmd = pending[3];
        pending.clear();
        const std::string data = reply_text(cmd);
        // The reply frame starts with SOH, 0x2C, the echoed SEQ and CMD, followed by the data.
        std::vector<std::uint8_t> r{SOH, 0x2C, seq, cmd};
        r.insert(r.end(), data.begin(), data.end());
        r.push_back(BRK);
        for (int k = 0; k < 6; ++k) r.push_back(0x30);
        r.push_back(AMB);
        unsigned s = 0;
        // The checksum sums every byte after SOH, up to and including AMB.
        for (std::size_t k = 1; k < r.size(); ++k) s += r[k];
        // The sum's low 16 bits go out as four nibbles, highest first, each added to 0x30: a sum
        // of 0x1A3 gives 0x30 0x31 0x3A 0x33.
        for (int shift = 12; shift >= 0; shift -= 4) r.push_back(static_cast<std::uint8_t>(0x30 + ((s >> shift) & 0xF)));
        r.push_back(ETX);
        // A failed write ends the device thread.
        if (::write(master, r.data(), r.size()) < 0) return;
    }
}

InvoiceRequest ten_line_invoice() {
    InvoiceRequest request;
    request.isf = "S1";
    request.invoice_number = "F-42";
    for (int i = 1; i <= 10; ++i) {
        ProductInput line;
        // Every label carries a non-ASCII character and an ampersand, so these go through the
        // frame path on every line.
        line.label = "Article n°" + std::to_string(i) + " & co";
        line.tax = "B";
        line.price = 500.0 * i;
        line.quantity = 2;
        request.products.push_back(std::move(line));
    }
    // The single payment equals the 64900.00 that the device answers to the subtotal command.
    request.payments = {{"E", 64900}};
    return request;
}

double percentile(const std::vector<double>& sorted, double q) {
    // The index is floor(q × size), capped at the last element: with 2000 samples, q = 0.99 picks
    // index 1980 and q = 0.5 picks index 1000.
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int certifications = argc > 2 ? std::atoi(argv[2]) : 100;
    int master = -1, slave = -1;
    char name[256];
    // openpty returns both ends and the slave's device name; the driver opens that name as its
    // serial port while serve answers on the master.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread device(serve, master, std::ref(stop));

    auto opened = open_serial_port(name, 115200);
    // On failure the device thread is stopped and joined before returning, since destroying a
    // joinable std::thread calls std::terminate.
    if (!opened.ok()) {
        std::fprintf(stderr, "open %s: %s\n", name, opened.error().text.c_str());
        stop = true;
        device.join();
        return 1;
    }
    auto& port = **opened;

    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(count));
    int failures = 0;
    const std::string status_text = reply_text(CMD_STATUS);
    for (int i = 0; i < count; ++i) {
        // Captured before the exchange so the check below can compare it with the SEQ that the
        // reply carries.
        const std::uint8_t seq = MCF_SEQ.load();
        const auto t0 = Clock::now();
        auto r = mcf_transact(port, CMD_STATUS, "");
        const auto t1 = Clock::now();
        // A reply to this very request, not a late one to an earlier request.
        if (!r.ok() || r->seq != seq || r->data != status_text) ++failures;
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }

    // Status, client, opening, 10 lines, subtotal, payment, close.
    constexpr int kCertificationExchanges = 16;
    std::vector<double> cert_ms;
    cert_ms.reserve(static_cast<std::size_t>(certifications));
    int cert_failures = 0;
    for (int i = 0; i < certifications; ++i) {
        InvoiceRequest request = ten_line_invoice();
        const auto t0 = Clock::now();
        // The transport is built inside the timed span, so its cost counts toward each
        // certification.
        SerialTransport transport(port);
        auto r = certify_invoice(transport, std::move(request));
        const auto t1 = Clock::now();
        if (!r.ok()) {
            // Only the first error is printed; later ones are only counted.
            if (cert_failures++ == 0) std::fprintf(stderr, "certification: %s\n", driver_error_message(r.error()).c_str());
        } else if (r->security_code != "SIG000042" || r->mcf_reference != "XX01000001-1-42") {
            ++cert_failures;
        }
        cert_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // The device thread is stopped and joined before either pty end is closed.
    stop = true;
    device.join();
    ::close(master);
    ::close(slave);

    std::sort(ms.begin(), ms.end());
    // Exchanges of 50 ms or more, half the 100 ms read time-out, count as having come near it.
    const auto slow = std::count_if(ms.begin(), ms.end(), [](double v) { return v >= 50.0; });
    std::printf("exchanges: %d (failed: %d)\n", count, failures);
    std::printf("per exchange: median %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(ms, 0.5), percentile(ms, 0.99),
                ms.back());
    std::printf("exchanges of 50 ms or more (read time-out on the path): %ld\n", static_cast<long>(slow));
    if (!cert_ms.empty()) {
        std::sort(cert_ms.begin(), cert_ms.end());
        std::printf("10-line certifications (%d exchanges each): %d (failed: %d)\n", kCertificationExchanges,
                    certifications, cert_failures);
        std::printf("per certification: median %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(cert_ms, 0.5),
                    percentile(cert_ms, 0.99), cert_ms.back());
    }
    // Exit status is 0 only when no exchange and no certification failed.
    return failures == 0 && cert_failures == 0 ? 0 : 1;
}
