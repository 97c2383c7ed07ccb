// The MCF wire layer: the frame's control bytes and command codes, a decoded
// reply, the transport a command sequence talks through, and the framed
// request/reply exchange on an open port.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mcf/serial_port.hpp"

namespace norvex {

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

// One framed request/reply exchange on an open port (blocking). Input the
// port holds before the request is written is dropped, not read as the reply.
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

// The pieces of the exchange that the tests and the serial benchmark reach
// directly: frame building and decoding, and the exchange with its reply
// deadline as a parameter.
namespace detail {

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

}  // namespace detail
}  // namespace norvex
