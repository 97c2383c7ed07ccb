// Finding, opening and listing the device's serial port: the rules, with the
// system's port enumeration and open given as parameters so that the tests
// can hand in their own port lists and open results.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/config.hpp"
#include "mcf/serial_port.hpp"

namespace norvex {

// One listed port as the HTTP and cloud answers show it.
struct SerialPortEntry {
    struct Usb {
        std::string vid;  // four upper-case hex digits
        std::string pid;
        std::string manufacturer;  // empty when the port reports none
        std::string product;
        bool operator==(const Usb&) const = default;
    };
    std::string path;
    std::optional<Usb> usb;

    bool operator==(const SerialPortEntry&) const = default;
};

namespace detail {

using PortList = Expected<std::vector<PortRecord>, PortError>;
using PortOpenResult = Expected<std::unique_ptr<SerialPort>, PortError>;

// What opening and detection need from the system; the defaults are the real ones.
struct PortSystem {
    std::function<PortList()> enumerate = enumerate_serial_ports;
    std::function<PortOpenResult(const std::string& path, std::uint32_t baud)> open = open_serial_port;
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the calling thread sleeps
};

inline constexpr int PORT_OPEN_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds PORT_BUSY_PAUSE{250};

// The path opened for a port name: trimmed, with "\\.\" in front of COM10 and above.
std::string mcf_port_path(std::string_view name);

// Whether an open failure means another program holds the port.
bool is_port_busy(const PortError& error);

Result<std::unique_ptr<SerialPort>> open_mcf_port_with(const DriverConfig& config, const PortSystem& system);

// The detection rule on an enumerated list; ids are the normalised four-digit forms.
std::optional<std::string> pick_mcf_port(const std::vector<PortRecord>& ports, std::string_view vid,
                                         std::string_view pid);
// Detection with the ids as configured.
std::optional<std::string> detect_mcf_port_with(std::string_view device_vid, std::string_view device_pid,
                                                const PortSystem& system);

std::vector<SerialPortEntry> serial_port_entries(const std::vector<PortRecord>& ports);
Result<std::vector<SerialPortEntry>> list_serial_ports_with(const PortSystem& system);

}  // namespace detail
}  // namespace norvex
