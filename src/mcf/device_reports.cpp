/*
 * Builds the JSON shared by the HTTP API and the cloud link: one object per listed serial port,
 * the port report, and the certified invoice's ten string members. The port report combines the
 * configured port, the detected port and the target USB ids with the listed ports.
 * bill_result_members pairs each member name with a pointer into the result, and bill_result_json
 * walks those pairs.
 */
#include "mcf/device_reports.hpp"

namespace norvex {

JsonValue serial_port_entry_json(const SerialPortEntry& entry) {
    JsonValue::Object object;
    object.emplace("path", JsonValue(entry.path));
    // The "usb" key is always written, as null for a port with no USB details, so readers always
    // find it.
    if (entry.usb) {
        JsonValue::Object usb;
        usb.emplace("manufacturer", JsonValue(entry.usb->manufacturer));
        usb.emplace("pid", JsonValue(entry.usb->pid));
        usb.emplace("product", JsonValue(entry.usb->product));
        usb.emplace("vid", JsonValue(entry.usb->vid));
        object.emplace("usb", JsonValue(std::move(usb)));
    } else {
        object.emplace("usb", JsonValue(nullptr));
    }
    return JsonValue(std::move(object));
}

JsonValue port_report(const DriverConfig& config, const std::optional<std::string>& detected,
                      const std::vector<SerialPortEntry>& ports) {
    JsonValue::Array available;
    for (const auto& entry : ports) available.push_back(serial_port_entry_json(entry));
    JsonValue::Object report;
    report.emplace("available", JsonValue(std::move(available)));
    // An empty configured port is reported as null rather than as an empty string.
    report.emplace("configured", config.device_port.empty() ? JsonValue(nullptr) : JsonValue(config.device_port));
    report.emplace("detected", detected ? JsonValue(*detected) : JsonValue(nullptr));
    report.emplace("target_pid", JsonValue(config.device_pid));
    report.emplace("target_vid", JsonValue(config.device_vid));
    return JsonValue(std::move(report));
}

// The pointers refer into `r`, so the array is valid only while that BillResult lives.
std::array<std::pair<std::string_view, const std::string*>, 10> bill_result_members(const BillResult& r) {
    return {{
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
    }};
}

JsonValue bill_result_json(const BillResult& result) {
    JsonValue::Object body;
    // Each member becomes a JSON string copied from the result.
    for (const auto& [name, value] : bill_result_members(result)) body.emplace(std::string(name), JsonValue(*value));
    return JsonValue(std::move(body));
}

}  // namespace norvex
