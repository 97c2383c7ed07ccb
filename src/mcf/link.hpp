// The device link: frame exchange, port opening and detection, device lock and
// the operation runner.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcf/serial_port.hpp"
#include "base/result.hpp"
#include "runtime/task.hpp"

namespace norvex {

// ---- frame protocol --------------------------------------------------------

inline constexpr std::uint8_t SOH = 0x01, ETX = 0x03, BRK = 0x04, AMB = 0x05, NAK = 0x15, SYN = 0x16;

inline constexpr std::uint8_t CMD_READ_HEADER = 0x2B;
inline constexpr std::uint8_t CMD_ADD_ITEM = 0x31;
inline constexpr std::uint8_t CMD_SUBTOTAL = 0x33;
inline constexpr std::uint8_t CMD_PAYMENT = 0x35;
inline constexpr std::uint8_t CMD_INFO_LINE = 0x36;
inline constexpr std::uint8_t CMD_CLOSE_INVOICE = 0x38;
inline constexpr std::uint8_t CMD_OPEN_INVOICE = 0xC0;
inline constexpr std::uint8_t CMD_STATUS = 0xC1;
inline constexpr std::uint8_t CMD_SYNC_STATUS = 0xC2;
inline constexpr std::uint8_t CMD_CLIENT_INFO = 0xC3;

struct McfReply {
    std::string data;  // decoded UTF-8, un-escaped
    std::array<std::uint8_t, 6> status{};
    std::uint8_t seq = 0;
    std::uint8_t cmd = 0;

    bool operator==(const McfReply&) const = default;
};

// The sequence byte of the frames: 0x20..0xFF, wrapping to 0x20.
extern std::atomic<std::uint8_t> MCF_SEQ;

// What a command sequence sends its commands through: the serial port opened
// for the operation, the simulated MCF, or a test's stand-in. A sequence does
// not know which one it talks to.
class McfTransport {
public:
    virtual ~McfTransport() = default;
    // One command and its reply (blocking).
    virtual Result<McfReply> transact(std::uint8_t cmd, std::string_view data) = 0;
};

// One framed request/reply exchange on an open port (blocking).
Result<McfReply> mcf_transact(SerialPort& port, std::uint8_t cmd, std::string_view data);

// The exchange on the port opened for one real operation.
class SerialTransport final : public McfTransport {
public:
    explicit SerialTransport(SerialPort& port) : port_(port) {}
    Result<McfReply> transact(std::uint8_t cmd, std::string_view data) override {
        return mcf_transact(port_, cmd, data);
    }
    SerialPort& port() const { return port_; }

private:
    SerialPort& port_;
};

std::string unescape_mcf_text(std::string_view text);

// ---- port opening, detection, listing ---------------------------------------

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

Result<std::unique_ptr<SerialPort>> open_mcf_port();
std::optional<std::string> detect_mcf_port();
std::optional<std::string> normalize_usb_id(std::string_view text);
Result<std::vector<SerialPortEntry>> list_serial_ports();

Task<std::optional<std::string>> detect_mcf_port_async();
Task<Result<std::vector<SerialPortEntry>>> list_serial_ports_async();

// ---- operation runner --------------------------------------------------------

// The one process-wide lock around every real device operation.
std::mutex& device_lock();

// Reads the device status and keeps only success or failure.
Result<void> check_device(McfTransport& transport);

}  // namespace norvex
