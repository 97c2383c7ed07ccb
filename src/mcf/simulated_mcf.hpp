// The simulated MCF: canned replies with running counters and the local time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mcf/frame.hpp"

namespace norvex {

// Advanced together by every opened invoice; 0 at start, wrapping at 2^32.
extern std::atomic<std::uint32_t> MOCK_BILL_COUNTER;
extern std::atomic<std::uint32_t> MOCK_TOTAL_COUNTER;

// Sleeps 10 ms, then answers like a device would; never fails.
McfReply mock_mcf_reply(std::uint8_t cmd, std::string_view data);

// The simulated MCF as the transport of an operation: no port, no lock.
class SimulatedTransport final : public McfTransport {
public:
    Result<McfReply> transact(std::uint8_t cmd, std::string_view data) override { return mock_mcf_reply(cmd, data); }
};
// The local date and time as "%Y%m%d%H%M%S".
std::string mock_timestamp();

}  // namespace norvex
