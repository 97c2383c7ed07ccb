// What the HTTP API and the cloud link reach of the device: its operations,
// the port listing and detection, and the wall clock. `real_device_access`
// gives the driver's own; tests hand in their own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "invoice/records.hpp"
#include "mcf/certify_invoice.hpp"
#include "mcf/device_status.hpp"
#include "mcf/port_open.hpp"
#include "runtime/task.hpp"

namespace norvex {

struct DeviceAccess {
    std::function<Task<Result<void>>()> check;
    std::function<Task<Result<DeviceInfo>>()> info;
    std::function<Task<Result<BillResult>>(InvoiceRequest)> certify;
    std::function<Task<Result<std::vector<SerialPortEntry>>>()> list_ports;
    std::function<Task<std::optional<std::string>>()> detect_port;
    std::function<std::chrono::system_clock::time_point()> now;
};

DeviceAccess real_device_access();

}  // namespace norvex
