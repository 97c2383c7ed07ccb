// The checks an invoice passes before it goes to the device.
#pragma once

#include <optional>
#include <string>

#include "invoice/records.hpp"

namespace norvex {

// The checks of an invoice, in order: the message of the first that fails.
std::optional<std::string> check_bill_input(const BillInput& input);

}  // namespace norvex
