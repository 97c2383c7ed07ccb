// The Windows service: its main function, run by the service control
// manager, and its control handler.
#pragma once

#include <windows.h>

#include <string>

namespace norvex::service {

// The service's name as the service API takes it.
std::wstring service_name_wide();

// Run by the service control manager on a thread of its own: registers the
// control handler, reports the service's states, logs to driver.log in the
// configuration folder and runs the service driver run until a stop request.
// A failed service call or runtime start is written to service_crash.log.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

// Answers the service control manager's requests (on the dispatcher's thread).
DWORD WINAPI service_control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

// The text that fills "Service dispatcher failed: {}".
std::string dispatcher_failure_text();

}  // namespace norvex::service
