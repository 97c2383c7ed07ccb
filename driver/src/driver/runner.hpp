// Runs one device command sequence on a blocking thread: against the simulated
// MCF when MCF_MOCK is on, otherwise on the serial port opened for it under
// DEVICE_LOCK.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "driver/serial.hpp"
#include "lib/runtime.hpp"

namespace norvex {

// The untyped core: `job` runs with the transport picked for this operation.
// Gives the open failure, or the pool's cancellation, when the job did not run.
boost::asio::awaitable<Result<void>> run_device_job(std::function<void(McfTransportContext, McfTransport)> job);

// `op` is called as op(context, transport) and returns a Result<T>.
template <class F>
auto run_mcf_operation(F op) -> boost::asio::awaitable<std::invoke_result_t<F&, McfTransportContext, McfTransport>> {
    using R = std::invoke_result_t<F&, McfTransportContext, McfTransport>;
    // Shared with the job: it may outlive this coroutine when the caller stops waiting.
    struct State {
        F op;
        std::optional<R> out;
    };
    auto state = std::make_shared<State>(State{std::move(op), std::nullopt});
    // Named before the co_await: GCC 12 destroys a lambda temporary that sits
    // inside a co_await expression twice.
    std::function<void(McfTransportContext, McfTransport)> job = [state](McfTransportContext context,
                                                                         McfTransport transport) {
        state->out.emplace(state->op(context, transport));
    };
    auto ran = co_await run_device_job(std::move(job));
    if (!ran.ok()) co_return R(std::move(ran).error());
    co_return std::move(*state->out);
}

}  // namespace norvex
