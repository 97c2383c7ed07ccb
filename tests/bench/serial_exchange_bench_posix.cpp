// Time per MCF exchange over a real pseudo-terminal against a device that
// answers at once: what the driver adds to a round trip. Prints the median,
// the 99th percentile and the slowest exchange, and how many exchanges came
// near the 100 ms read time-out (there should be none).
//
//   norvex_bench_serial [exchanges]
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "driver/serial.hpp"
#include "driver/serial_detail.hpp"

using namespace norvex;
using Clock = std::chrono::steady_clock;

namespace {

// A zero-latency device: answers each complete request (ending with ETX) with
// a fixed status-like reply carrying the request's SEQ and CMD.
void serve(int master, std::atomic<bool>& stop) {
    std::vector<std::uint8_t> pending;
    std::uint8_t buf[512];
    while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) continue;
        pending.insert(pending.end(), buf, buf + n);
        if (pending.size() < 10 || pending.back() != ETX) continue;
        const std::uint8_t seq = pending[2], cmd = pending[3];
        pending.clear();
        const std::string data = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30";
        std::vector<std::uint8_t> r{SOH, 0x2C, seq, cmd};
        r.insert(r.end(), data.begin(), data.end());
        r.push_back(BRK);
        for (int k = 0; k < 6; ++k) r.push_back(0x30);
        r.push_back(AMB);
        unsigned s = 0;
        for (std::size_t k = 1; k < r.size(); ++k) s += r[k];
        for (int shift = 12; shift >= 0; shift -= 4) r.push_back(static_cast<std::uint8_t>(0x30 + ((s >> shift) & 0xF)));
        r.push_back(ETX);
        if (::write(master, r.data(), r.size()) < 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    int master = -1, slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread device(serve, master, std::ref(stop));

    auto opened = open_serial_port(name, 115200);
    if (auto* error = std::get_if<PortError>(&opened)) {
        std::fprintf(stderr, "open %s: %s\n", name, error->text.c_str());
        stop = true;
        device.join();
        return 1;
    }
    auto& port = *std::get<std::unique_ptr<SerialPort>>(opened);

    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(count));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        auto r = mcf_transact(port, CMD_STATUS, "");
        const auto t1 = Clock::now();
        if (!r.ok()) ++failures;
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    stop = true;
    device.join();
    ::close(master);
    ::close(slave);

    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    const auto slow = std::count_if(ms.begin(), ms.end(), [](double v) { return v >= 50.0; });
    std::printf("exchanges: %d (failed: %d)\n", count, failures);
    std::printf("per exchange: median %.3f ms, p99 %.3f ms, max %.3f ms\n", at(0.5), at(0.99), ms.back());
    std::printf("exchanges of 50 ms or more (read time-out on the path): %ld\n", static_cast<long>(slow));
    return failures == 0 ? 0 : 1;
}
