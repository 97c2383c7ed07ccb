// Detection and listing for asynchronous callers: the blocking work runs as a
// job on the runtime's blocking pool.
#include "mcf/port_async.hpp"

#include "mcf/port_config.hpp"
#include "runtime/runtime.hpp"

namespace norvex {

Task<std::optional<std::string>> detect_mcf_port_async() {
    auto found = co_await spawn_blocking([] { return detect_mcf_port(); });
    if (!found.ok()) co_return std::nullopt;
    co_return std::move(found).value();
}

Task<Result<std::vector<SerialPortEntry>>> list_serial_ports_async() {
    co_return co_await spawn_blocking([] { return list_serial_ports(); });
}

}  // namespace norvex
