// Reads an invoice from a parsed cloud payload: the same field table and
// mapping texts as the request body reader, without position or path.
#pragma once

#include <string>

#include "base/result.hpp"
#include "invoice/records.hpp"
#include "json/parse.hpp"

namespace norvex {

// Reads an invoice from a parsed value (object or array form). The error is
// the bare mapping message: no path, no position.
Expected<BillInput, std::string> read_bill_input_content(const ParsedJson& payload);

}  // namespace norvex
