// The JSON forms of the device's answers that the HTTP API and the cloud link
// both send: the port report and the members of a certified invoice.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "json/value.hpp"
#include "mcf/certify_invoice.hpp"
#include "mcf/port_open.hpp"

namespace norvex {

// The JSON object of one listed port: {"path":..,"usb":null|{...}}.
JsonValue serial_port_entry_json(const SerialPortEntry& entry);

// {"available":[...],"configured":..,"detected":..,"target_pid":..,"target_vid":..}
JsonValue port_report(const DriverConfig& config, const std::optional<std::string>& detected,
                      const std::vector<SerialPortEntry>& ports);

// The certified invoice's members, in the order the cloud reply writes them.
std::array<std::pair<std::string_view, const std::string*>, 10> bill_result_members(const BillResult& result);

// The certified invoice as one JSON object (members sorted by name).
JsonValue bill_result_json(const BillResult& result);

}  // namespace norvex
