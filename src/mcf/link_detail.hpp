// Internals of the device link that the tests reach directly: frame building
// and decoding, the exchange with its reply deadline as a parameter, and port
// opening and detection with the system calls injected.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "mcf/link.hpp"

namespace norvex::detail {

// How long a reply may take after the request was (re)written.
inline constexpr std::chrono::milliseconds MCF_REPLY_DEADLINE{30'000};
// Resends after NAK before the exchange gives up.
inline constexpr int MCF_MAX_RESENDS = 3;

// Takes the current MCF_SEQ and advances it (0xFF wraps to 0x20) in one atomic step.
std::uint8_t take_mcf_seq();

// SOH LEN SEQ CMD DATA AMB BCC(4) ETX.
std::vector<std::uint8_t> build_mcf_frame(std::uint8_t seq, std::uint8_t cmd, std::string_view data);

// Checks a complete reply (the kept bytes, ending with ETX) and decodes it.
Result<McfReply> decode_mcf_reply(std::span<const std::uint8_t> reply);

// mcf_transact with the reply deadline given.
Result<McfReply> mcf_transact_within(SerialPort& port, std::uint8_t cmd, std::string_view data,
                                     std::chrono::milliseconds deadline);

// ---- port opening and detection ----------------------------------------------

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

// Removes Unicode White_Space at both ends of a UTF-8 text.
std::string_view trim_white_space(std::string_view text);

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

// Linux build only: the serial ports under a sysfs tty class folder
// ("/sys/class/tty" for the real ones).
PortList enumerate_tty_class(const std::string& root);

std::vector<SerialPortEntry> serial_port_entries(const std::vector<PortRecord>& ports);
Result<std::vector<SerialPortEntry>> list_serial_ports_with(const PortSystem& system);

}  // namespace norvex::detail
