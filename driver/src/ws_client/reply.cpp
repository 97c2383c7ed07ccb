// The result messages sent back to the platform.
#include "server/handlers/handlers.hpp"
#include "ws_client/mod.hpp"

namespace norvex::ws_client {

// Serializes a reply as a JSON object: a JsonValue outcome goes under data with status success, a
// string outcome under error with status error; type is copied either way.
std::string CloudReply::to_text() const {
    JsonValue::Object reply;
    if (const auto* data = std::get_if<JsonValue>(&outcome)) {
        reply.emplace("data", *data);
        reply.emplace("status", JsonValue("success"));
    } else {
        reply.emplace("error", JsonValue(std::get<std::string>(outcome)));
        reply.emplace("status", JsonValue("error"));
    }
    reply.emplace("type", JsonValue(type));
    return to_json(JsonValue(std::move(reply)));
}

namespace {
// Appends one "name":value pair with both sides escaped as JSON strings; the caller adds the
// separating commas.
void member(std::string& out, std::string_view name, std::string_view value) {
    append_json_string(out, name);
    out.push_back(':');
    append_json_string(out, value);
}
}  // namespace

// Builds the BILL_RESULT success text by hand, with the invoice id escaped and the data members in
// this fixed order, e.g.
// {"type":"BILL_RESULT","invoiceId":"7","status":"success","data":{"qr_code":...}}.
std::string bill_success_reply(std::string_view invoice_id, const BillResult& r) {
    std::string out = R"({"type":"BILL_RESULT","invoiceId":)";
    append_json_string(out, invoice_id);
    out += R"(,"status":"success","data":{)";
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"qr_code", &r.qr_code},
        {"security_code", &r.security_code},
        {"nim", &r.nim},
        {"ifu", &r.ifu},
        {"invoice_number", &r.invoice_number},
        {"datetime", &r.datetime},
        {"bill_counter", &r.bill_counter},
        {"total_counter", &r.total_counter},
        {"bill_type", &r.bill_type},
        {"mcf_reference", &r.mcf_reference},
    };
    // The flag puts a comma before every member but the first.
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) out.push_back(',');
        first = false;
        member(out, name, *value);
    }
    out += "}}";
    return out;
}

// Same envelope as the success reply, with an escaped error member in place of data, e.g.
// {"type":"BILL_RESULT","invoiceId":"7","status":"error","error":"..."}.
std::string bill_error_reply(std::string invoice_id, std::string error) {
    std::string out = R"({"type":"BILL_RESULT","invoiceId":)";
    append_json_string(out, invoice_id);
    out += R"(,"status":"error",)";
    member(out, "error", error);
    out.push_back('}');
    return out;
}

// Builds the same fields as the /ports body from the given inputs: configured is null when no port
// is set, and detected is null when none was found.
JsonValue port_report(const DriverConfig& config, const std::optional<std::string>& detected,
                      const std::vector<SerialPortEntry>& ports) {
    JsonValue::Array available;
    for (const auto& entry : ports) available.push_back(server::serial_port_entry_json(entry));
    JsonValue::Object report;
    report.emplace("available", JsonValue(std::move(available)));
    report.emplace("configured", config.device_port.empty() ? JsonValue(nullptr) : JsonValue(config.device_port));
    report.emplace("detected", detected ? JsonValue(*detected) : JsonValue(nullptr));
    report.emplace("target_pid", JsonValue(config.device_pid));
    report.emplace("target_vid", JsonValue(config.device_vid));
    return JsonValue(std::move(report));
}

}  // namespace norvex::ws_client
