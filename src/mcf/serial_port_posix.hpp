// What the Linux serial port layer shows its tests beyond serial_port.hpp:
// the enumeration under a sysfs tty class folder given by the caller.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "mcf/serial_port.hpp"

namespace norvex::detail {

// The serial ports under a sysfs tty class folder ("/sys/class/tty" for the
// real ones).
Expected<std::vector<PortRecord>, PortError> enumerate_tty_class(const std::string& root);

}  // namespace norvex::detail
