// TEMPORARY: stands in for the frame exchange and the port opening until they
// are merged; delete at merge.
#include "driver/serial.hpp"

namespace norvex {
std::atomic<std::uint8_t> MCF_SEQ{0x20};

Result<McfReply> mcf_transact(SerialPort&, std::uint8_t, std::string_view) {
    return DriverError::serial_error("frame exchange not built in this branch");
}

Result<std::unique_ptr<SerialPort>> open_mcf_port() {
    return DriverError::device_not_connected("port opening not built in this branch");
}
}  // namespace norvex
