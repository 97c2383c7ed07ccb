// What every route handler is given: the configuration and the device.
#pragma once

#include <memory>

#include "config/config.hpp"
#include "mcf/device_access.hpp"

namespace norvex::http {

// Handed to each handler by value: a handler's task owns its share of the
// router's configuration and device, however long it is kept.
struct HandlerContext {
    std::shared_ptr<const DriverConfig> config;
    std::shared_ptr<const DeviceAccess> device;
};

}  // namespace norvex::http
