// TEMPORARY: lets the device-link tests link until configuration loading is
// merged; delete at merge.
#include "config/config.hpp"

namespace norvex {
const DriverConfig& driver_config() {
    static const DriverConfig config;
    return config;
}
}  // namespace norvex
