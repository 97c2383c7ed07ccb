// The platform's incoming messages and the reader of their envelope.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "invoice/records.hpp"

namespace norvex::cloud {

struct Certify {
    std::string invoice_id;
    BillInput payload;
};
struct Check {};
struct Info {};
struct Ports {};
struct Pong {};

using IncomingMsg = std::variant<Certify, Check, Info, Ports, Pong>;

// Reads the whole text of one text frame. The error is the text to show
// ("unknown variant `PING`, ... at line 1 column 14", "missing field `isf`").
Expected<IncomingMsg, std::string> read_incoming_msg(std::string_view text);

}  // namespace norvex::cloud
