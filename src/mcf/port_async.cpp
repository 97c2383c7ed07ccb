// Detection and listing for asynchronous callers: the blocking work runs as a
// job on the runtime's blocking pool.
#include <functional>
#include <memory>

#include "mcf/link.hpp"
#include "runtime/runtime.hpp"

namespace norvex {

boost::asio::awaitable<std::optional<std::string>> detect_mcf_port_async() {
    // Shared with the job, which may outlive this coroutine at shutdown.
    auto found = std::make_shared<std::optional<std::string>>();
    // The job is a named local: GCC 12 destroys lambda captures made inside a
    // co_await expression twice.
    std::function<void()> job = [found] { *found = detect_mcf_port(); };
    auto ran = co_await spawn_blocking(std::move(job));
    if (!ran.ok()) co_return std::nullopt;
    co_return std::move(*found);
}

boost::asio::awaitable<Result<std::vector<SerialPortEntry>>> list_serial_ports_async() {
    auto listed = std::make_shared<std::optional<Result<std::vector<SerialPortEntry>>>>();
    std::function<void()> job = [listed] { listed->emplace(list_serial_ports()); };
    auto ran = co_await spawn_blocking(std::move(job));
    if (!ran.ok()) co_return std::move(ran).error();
    co_return std::move(**listed);
}

}  // namespace norvex
