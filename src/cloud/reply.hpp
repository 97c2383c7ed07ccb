// The result messages sent back to the platform.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "json/value.hpp"
#include "mcf/certify_invoice.hpp"

namespace norvex::cloud {

// The generic reply of CHECK, INFO and PORTS, written with its member names
// sorted: {"data":...,"status":"success","type":...} or
// {"error":...,"status":"error","type":...}.
struct CloudReply {
    std::string type;
    Expected<JsonValue, std::string> outcome;  // the data, or the failure text

    static CloudReply success(std::string type, JsonValue data) { return {std::move(type), std::move(data)}; }
    static CloudReply failure(std::string type, std::string error) {
        return {std::move(type), unexpected(std::move(error))};
    }
    std::string to_text() const;
};
// {"type":"BILL_RESULT","invoiceId":...,"status":"success","data":{...}}
std::string bill_success_reply(std::string_view invoice_id, const BillResult& result);
// {"type":"BILL_RESULT","invoiceId":...,"status":"error","error":...}
std::string bill_error_reply(std::string invoice_id, std::string error);

}  // namespace norvex::cloud
