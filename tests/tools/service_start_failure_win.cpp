// The service whose start fails, for the whole-program test: the service's
// own main function, with a runtime that cannot be built because the system
// refuses its threads (the error std::thread throws then). Installed as a
// test service; started by hand it fails like norvex --service.
#include <windows.h>

#include <memory>
#include <string>
#include <system_error>

#include "host/service_main_win.hpp"
#include "runtime/runtime.hpp"

namespace {

void WINAPI failing_service_main(DWORD argc, LPWSTR* argv) {
    norvex::service::run_service_main(argc, argv, []() -> std::unique_ptr<norvex::Runtime> {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
}

}  // namespace

int wmain() {
    std::wstring name = norvex::service::service_name_wide();
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), failing_service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
