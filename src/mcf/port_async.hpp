// Detection and listing for asynchronous callers: the blocking work runs as a
// job on the runtime's blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mcf/port_open.hpp"
#include "runtime/task.hpp"

namespace norvex {

Task<std::optional<std::string>> detect_mcf_port_async();
Task<Result<std::vector<SerialPortEntry>>> list_serial_ports_async();

}  // namespace norvex
