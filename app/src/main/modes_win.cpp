#include <windows.h>

#include "logging.hpp"
#include "main/modes.hpp"

namespace norvex {

int run_as_service() {
    // Filled in with the service mode.
    log::error("norvex", "Service dispatcher failed: {}", "not available in this build");
    return 1;
}

int run_desktop() {
    log::info("norvex", "Starting desktop mode (native Win32 GUI)");
    log::info("norvex", "GUI closed");
    return 0;
}

}  // namespace norvex
