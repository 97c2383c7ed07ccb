// Runs one device command sequence as one job on the blocking pool: against
// the simulated MCF when MCF_MOCK is on, otherwise on the serial port opened
// for it under DEVICE_LOCK.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "config/config.hpp"
#include "mcf/frame.hpp"
#include "mcf/port_config.hpp"
#include "mcf/serial_port.hpp"
#include "mcf/simulated_mcf.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace norvex {

// The one process-wide lock around every real device operation.
std::mutex& device_lock();

namespace detail {

// What an operation gives: the Result<T> of its sequence.
template <class F>
using OperationResult = std::invoke_result_t<F&, McfTransport&>;

// Opens the device's port for one real operation (open_mcf_port in the product).
using PortOpener = std::function<Result<std::unique_ptr<SerialPort>>()>;

// The INFO line each simulated operation writes before its job is queued.
void log_simulated_call();

// `op` over the simulated MCF: no lock, no port.
template <class F>
Task<OperationResult<F>> run_simulated(F op) {
    log_simulated_call();
    auto job = [op = std::move(op)]() mutable {
        SimulatedTransport transport;
        return op(transport);
    };
    co_return co_await spawn_blocking(std::move(job));
}

// `op` over the port `open_port` gives. DEVICE_LOCK is held from before the
// port name is resolved until after the port is closed; when the open fails,
// the lock is released and `op` (with its input) goes unrun.
template <class F>
Task<OperationResult<F>> run_on_serial_port(PortOpener open_port, F op) {
    auto job = [open_port = std::move(open_port), op = std::move(op)]() mutable -> OperationResult<F> {
        std::lock_guard hold(device_lock());
        auto opened = open_port();
        if (!opened.ok()) return std::move(opened).error();
        std::unique_ptr<SerialPort> port = std::move(opened).value();
        SerialTransport transport(*port);
        auto result = op(transport);
        port.reset();  // closed before the lock is released
        return result;
    };
    co_return co_await spawn_blocking(std::move(job));
}

}  // namespace detail

// Runs `op`, called as op(transport) and returning a Result<T>, as one device
// operation: over the simulated MCF when the configuration's MCF_MOCK is on,
// else over the device's serial port. Pass `op` as a named local (see
// spawn_blocking).
template <class F>
Task<detail::OperationResult<F>> run_mcf_operation(F op) {
    if (driver_config().mcf_mock) return detail::run_simulated(std::move(op));
    return detail::run_on_serial_port([] { return open_mcf_port(); }, std::move(op));
}

}  // namespace norvex
