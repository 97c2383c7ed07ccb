#include <windows.h>

#include <string>

#include "logging.hpp"
#include "main/modes.hpp"
#include "service/service.hpp"

namespace norvex {

int run_as_service() {
    std::wstring name = service::service_name_wide();
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service::service_main}, {nullptr, nullptr}};
    // Blocks for as long as the service runs; the control handler runs on
    // this thread, service_main on one of the service control manager's.
    if (!StartServiceCtrlDispatcherW(table)) {
        // Not started by the service control manager (or it could not be reached).
        log::error("norvex", "Service dispatcher failed: {}", service::dispatcher_failure_text());
        return 1;
    }
    return 0;
}

int run_desktop() {
    log::info("norvex", "Starting desktop mode (native Win32 GUI)");
    log::info("norvex", "GUI closed");
    return 0;
}

}  // namespace norvex
