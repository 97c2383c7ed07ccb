#include "mcf/device_runner.hpp"

#include <utility>

#include "config/config.hpp"
#include "mcf/device_status.hpp"
#include "mcf/simulated_mcf.hpp"
#include "log/logger.hpp"

namespace norvex {

namespace {
constexpr std::string_view kSerialTarget = "norvex_driver::driver::serial";
}  // namespace

std::mutex& device_lock() {
    static std::mutex lock;
    return lock;
}

Result<void> check_device(McfTransport& transport) {
    auto status = read_device_status(transport);
    if (!status.ok()) return std::move(status).error();
    return {};
}

boost::asio::awaitable<Result<void>> run_device_job(std::function<void(McfTransport&)> job) {
    if (driver_config().mcf_mock) co_return co_await detail::run_simulated_job(std::move(job));
    // Named locals, not temporaries, inside co_await expressions: see spawn_blocking.
    detail::PortOpener opener = [] { return open_mcf_port(); };
    co_return co_await detail::run_serial_job(std::move(opener), std::move(job));
}

namespace detail {

boost::asio::awaitable<Result<void>> run_simulated_job(DeviceJob job) {
    log::info(kSerialTarget, "[mock] Appel MCF simulé (MCF_MOCK=true)");
    std::function<void()> simulated = [job = std::move(job)] {
        SimulatedTransport transport;
        job(transport);
    };
    co_return co_await spawn_blocking(std::move(simulated));
}

boost::asio::awaitable<Result<void>> run_serial_job(PortOpener open_port, DeviceJob job) {
    // Shared with the job, which may outlive this coroutine.
    auto open_error = std::make_shared<std::optional<DriverError>>();
    std::function<void()> real = [open_error, open_port = std::move(open_port), job = std::move(job)]() mutable {
        // The lock covers the port name's resolution, the open, the whole
        // sequence and the close.
        std::lock_guard hold(device_lock());
        auto opened = open_port();
        if (!opened.ok()) {
            *open_error = std::move(opened).error();
            job = nullptr;  // the operation's input goes with it
            return;
        }
        std::unique_ptr<SerialPort> port = std::move(opened).value();
        SerialTransport transport(*port);
        job(transport);
        port.reset();  // closed before the lock is released
    };
    auto ran = co_await spawn_blocking(std::move(real));
    if (!ran.ok()) co_return ran;
    if (*open_error) co_return std::move(**open_error);
    co_return Result<void>{};
}

}  // namespace detail

}  // namespace norvex
