// The simulated MCF: canned replies with running counters and the local time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/serial.hpp"

namespace norvex {

McfReply mock_mcf_reply(std::uint8_t cmd, std::string_view data);
std::string mock_timestamp();

}  // namespace norvex
