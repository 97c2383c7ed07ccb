// The project's own thin serial-port layer, one implementation file per
// platform (serial_port_win.cpp, serial_port_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace norvex {

// One port as the system enumerates it.
struct PortRecord {
    enum class Kind { Usb, Pci, Bluetooth, Unknown };
    std::string name;  // as the system names it, without a device-path prefix ("COM7", "/dev/ttyACM0")
    Kind kind = Kind::Unknown;
    // USB ports only:
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;

    bool operator==(const PortRecord&) const = default;
};

struct PortError {
    enum class Kind { Busy, NotFound, Timeout, Other };
    Kind kind = Kind::Other;
    std::string text;  // the system's own description
};

// An open serial port: 8N1, no flow control, 100 ms read time-out.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Writes every byte or fails.
    virtual Expected<void, PortError> write_all(std::span<const std::uint8_t> bytes) = 0;
    // Reads what is there (up to buf.size()), waiting at most the read
    // time-out: the count of bytes read, or Timeout when none came in time.
    virtual Expected<std::size_t, PortError> read(std::span<std::uint8_t> buf) = 0;
    // Drops every byte that has come in and not been read yet.
    virtual Expected<void, PortError> discard_input() = 0;
    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

// Opens `path` (on Windows a name not starting with '\\' gets "\\.\" in front).
// On Linux the open is exclusive (flock); a port held by another program is Busy.
Expected<std::unique_ptr<SerialPort>, PortError> open_serial_port(const std::string& path, std::uint32_t baud);

// The machine's serial ports, in the system's enumeration order.
Expected<std::vector<PortRecord>, PortError> enumerate_serial_ports();

}  // namespace norvex
