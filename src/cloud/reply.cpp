// The result messages sent back to the platform.
#include "cloud/reply.hpp"
#include "mcf/device_reports.hpp"

namespace norvex::cloud {

std::string CloudReply::to_text() const {
    JsonValue::Object reply;
    if (outcome.ok()) {
        reply.emplace("data", outcome.value());
        reply.emplace("status", JsonValue("success"));
    } else {
        reply.emplace("error", JsonValue(outcome.error()));
        reply.emplace("status", JsonValue("error"));
    }
    reply.emplace("type", JsonValue(type));
    return to_json(JsonValue(std::move(reply)));
}

namespace {
void member(std::string& out, std::string_view name, std::string_view value) {
    append_json_string(out, name);
    out.push_back(':');
    append_json_string(out, value);
}
}  // namespace

// Written as text piece by piece, so the members come out in the order written here: type,
// invoiceId, status, then data. Each of data's members is written as a JSON string, in the order
// bill_result_members gives them.
std::string bill_success_reply(std::string_view invoice_id, const BillResult& r) {
    std::string out = R"({"type":"BILL_RESULT","invoiceId":)";
    append_json_string(out, invoice_id);
    out += R"(,"status":"success","data":{)";
    // Puts a comma only between members, so a result with no members gives "data":{}.
    bool first = true;
    for (const auto& [name, value] : bill_result_members(r)) {
        if (!first) out.push_back(',');
        first = false;
        member(out, name, *value);
    }
    // The first brace closes data, the second the reply object.
    out += "}}";
    return out;
}

// Unlike the success reply, the error text sits at the top level beside status, and there is no
// data member.
std::string bill_error_reply(std::string invoice_id, std::string error) {
    std::string out = R"({"type":"BILL_RESULT","invoiceId":)";
    append_json_string(out, invoice_id);
    out += R"(,"status":"error",)";
    member(out, "error", error);
    out.push_back('}');
    return out;
}

}  // namespace norvex::cloud
