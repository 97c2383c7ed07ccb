// What every route handler is given: the configuration and the device.
#pragma once

#include "config/config.hpp"
#include "mcf/device_access.hpp"

namespace norvex::http {

struct HandlerContext {
    const DriverConfig& config;
    const DeviceAccess& device;
};

}  // namespace norvex::http
