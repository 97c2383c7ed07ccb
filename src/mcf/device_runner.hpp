// Runs one device command sequence on a blocking thread: against the simulated
// MCF when MCF_MOCK is on, otherwise on the serial port opened for it under
// DEVICE_LOCK.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "mcf/link.hpp"
#include "runtime/runtime.hpp"

namespace norvex {

// The untyped core: `job` runs with the transport the configuration picks
// (the simulated MCF with MCF_MOCK, else the device's serial port). Gives the
// open failure, or the pool's cancellation, when the job did not run.
boost::asio::awaitable<Result<void>> run_device_job(std::function<void(McfTransport&)> job);

namespace detail {
using DeviceJob = std::function<void(McfTransport&)>;
using JobRunner = std::function<boost::asio::awaitable<Result<void>>(DeviceJob)>;

// Opens the device's port for one real operation (open_mcf_port in the product).
using PortOpener = std::function<Result<std::unique_ptr<SerialPort>>()>;

// The simulated job: `job` runs over the simulated MCF, with no lock and no port.
boost::asio::awaitable<Result<void>> run_simulated_job(DeviceJob job);
// The real job: under DEVICE_LOCK, from before the port is opened until after
// it is closed, `job` runs over the port `open_port` gives.
boost::asio::awaitable<Result<void>> run_serial_job(PortOpener open_port, DeviceJob job);

// Runs `op` through `run` and gives its typed result.
template <class F>
auto run_typed(JobRunner run, F op) -> boost::asio::awaitable<std::invoke_result_t<F&, McfTransport&>> {
    using R = std::invoke_result_t<F&, McfTransport&>;
    // Shared with the job: it may outlive this coroutine when the caller stops waiting.
    struct State {
        F op;
        std::optional<R> out;
    };
    auto state = std::make_shared<State>(State{std::move(op), std::nullopt});
    // A named local, not a lambda temporary inside the co_await expression:
    // GCC 12 destroys the captures of such temporaries twice.
    DeviceJob job = [state](McfTransport& transport) { state->out.emplace(state->op(transport)); };
    auto ran = co_await run(std::move(job));
    if (!ran.ok()) co_return R(std::move(ran).error());
    if (!state->out) co_return R(DriverError::internal_error("op\u00e9ration termin\u00e9e sans r\u00e9sultat"));
    co_return std::move(*state->out);
}
}  // namespace detail

// `op` is called as op(transport) and returns a Result<T>.
//
// With GCC 12, give `op` as a named local moved in:
//     auto op = [request = std::move(request)](McfTransport& t) mutable {...};
//     auto result = co_await run_mcf_operation(std::move(op));
// A lambda (or braced) temporary with owning captures written inside the
// co_await expression is miscompiled: its captures are destroyed twice.
template <class F>
auto run_mcf_operation(F op) -> boost::asio::awaitable<std::invoke_result_t<F&, McfTransport&>> {
    return detail::run_typed(
        [](detail::DeviceJob job) { return run_device_job(std::move(job)); }, std::move(op));
}

}  // namespace norvex
