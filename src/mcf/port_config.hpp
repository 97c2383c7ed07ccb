// The device's serial port as the process configuration names it (or its USB
// ids find it), opened, detected and listed on the machine's real ports.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mcf/port_open.hpp"
#include "mcf/serial_port.hpp"

namespace norvex {

Result<std::unique_ptr<SerialPort>> open_mcf_port();
std::optional<std::string> detect_mcf_port();
Result<std::vector<SerialPortEntry>> list_serial_ports();

}  // namespace norvex
