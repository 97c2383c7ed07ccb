// Port opening, detection and listing with the process configuration and the
// real serial ports.
#include "mcf/port_config.hpp"

#include "config/config.hpp"

namespace norvex {

Result<std::unique_ptr<SerialPort>> open_mcf_port() {
    return detail::open_mcf_port_with(driver_config(), detail::PortSystem{});
}

std::optional<std::string> detect_mcf_port() {
    const DriverConfig& config = driver_config();
    return detail::detect_mcf_port_with(config.device_vid, config.device_pid, detail::PortSystem{});
}

Result<std::vector<SerialPortEntry>> list_serial_ports() { return detail::list_serial_ports_with(detail::PortSystem{}); }

}  // namespace norvex
