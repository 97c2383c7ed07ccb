// The Windows service: its main function, run by the service control
// manager, and its control handler.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace norvex {
class Runtime;
}

namespace norvex::service {

// The service's name as the service API takes it.
std::wstring service_name_wide();

// Run by the service control manager on a thread of its own: registers the
// control handler, reports the service's states, logs to driver.log in the
// configuration folder and runs the service driver run until a stop request.
// A failed service call or runtime start is written to service_crash.log.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

// Builds the runtime that the service runs on; throws when it cannot
// (std::system_error when the system refuses a thread).
using RuntimeMaker = std::function<std::unique_ptr<Runtime>()>;

// service_main with the runtime built by `make_runtime`: service_main passes
// the multi-threaded runtime, a test service one that cannot be built.
void run_service_main(DWORD argc, LPWSTR* argv, const RuntimeMaker& make_runtime);

// Answers the service control manager's requests (on the dispatcher's thread).
DWORD WINAPI service_control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

// The text that fills "Service dispatcher failed: {}".
std::string dispatcher_failure_text();

}  // namespace norvex::service
