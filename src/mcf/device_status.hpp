// Device status and information sequences.
#pragma once

#include <array>
#include <string>

#include "base/result.hpp"
#include "json/value.hpp"
#include "mcf/frame.hpp"

namespace norvex {

struct DeviceStatus {
    std::string mid, ifu, datetime, counter, sell_bill_counter, settlement_bill_counter;
    std::string tax_a, tax_b, tax_c, tax_d, tax_e, tax_f, tax_g, tax_h;
    std::string tax_i, tax_j, tax_k, tax_l, tax_m, tax_n, tax_o, tax_p;
    std::string psvb_a, psvb_b, psvb_c, psvb_d;

    bool operator==(const DeviceStatus&) const = default;
};

// The rates of tax groups A..P, in group order.
inline constexpr std::array<std::string DeviceStatus::*, 16> kTaxGroupRates = {
    &DeviceStatus::tax_a, &DeviceStatus::tax_b, &DeviceStatus::tax_c, &DeviceStatus::tax_d,
    &DeviceStatus::tax_e, &DeviceStatus::tax_f, &DeviceStatus::tax_g, &DeviceStatus::tax_h,
    &DeviceStatus::tax_i, &DeviceStatus::tax_j, &DeviceStatus::tax_k, &DeviceStatus::tax_l,
    &DeviceStatus::tax_m, &DeviceStatus::tax_n, &DeviceStatus::tax_o, &DeviceStatus::tax_p,
};

// The status, then the transmission state and the taxpayer header.
struct DeviceInfo {
    DeviceStatus status;
    std::string sent_count, pending_count, last_sync_date, last_error;
    std::string company_name, address_line1, address_line2, phone, email;

    bool operator==(const DeviceInfo&) const = default;
};

Result<DeviceStatus> read_device_status(McfTransport& transport);
Result<DeviceInfo> read_device_info(McfTransport& transport);
// Reads the device status and keeps only success or failure.
Result<void> check_device(McfTransport& transport);
// One string member per field, 35 members.
JsonValue serialize_device_info(DeviceInfo info);

}  // namespace norvex
