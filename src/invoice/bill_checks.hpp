// The checks an invoice passes before it goes to the device.
#pragma once

#include <string>

#include "base/result.hpp"
#include "invoice/records.hpp"

namespace norvex {

// The checks of an invoice, in order: the message of the first that fails.
Expected<void, std::string> check_bill_input(const BillInput& input);

}  // namespace norvex
