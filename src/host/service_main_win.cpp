#include "host/service_main_win.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "runtime/runtime.hpp"
#include "host/pending_progress.hpp"
#include "host/service_control.hpp"
#include "host/service_run.hpp"
#include "runtime/stop_channel.hpp"
#include "log/logger.hpp"
#include "base/windows_text.hpp"

namespace norvex::service {

namespace {

// How long the stop may take between two of its reports.
constexpr DWORD kStopWaitHint = 3000;

std::filesystem::path folder_path() { return std::filesystem::path(to_wide(config_dir())); }

// The handler's state lives as long as the process: the service control
// manager may call the handler until the dispatcher returns.
ServiceControl& control_state() {
    static ServiceControl state;
    return state;
}

// The exit code reported with the final stop: a Windows error code, or
// ERROR_SERVICE_SPECIFIC_ERROR with the service's own code beside it.
struct ExitCode {
    DWORD win32 = NO_ERROR;
    DWORD specific = 0;
};
constexpr ExitCode kServiceSpecificFailure{ERROR_SERVICE_SPECIFIC_ERROR, 1};

// A Windows error code is reported as itself. Any other (the C library's
// errno that a refused thread carries) goes as the service's own code:
// service tools would read it as an unrelated Windows error.
ExitCode exit_code_of(const std::error_code& error) {
    if (error.value() == 0) return kServiceSpecificFailure;
    if (error.category() == std::system_category()) return {static_cast<DWORD>(error.value()), 0};
    return {ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(error.value())};
}

// One failure of the service start or stop: its text for the crash file and
// the exit code reported with the final stop.
struct Failure {
    std::string text;
    ExitCode code;
};

// A failed service call: the text says only which Windows call failed.
Failure call_failed(const char* call) {
    const DWORD code = GetLastError();
    return Failure{fmt::format("{} failed", call), code ? ExitCode{code, 0} : kServiceSpecificFailure};
}

bool report(SERVICE_STATUS_HANDLE handle, DWORD state, DWORD accepted, DWORD wait_hint, ExitCode exit_code = {},
            DWORD checkpoint = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = exit_code.win32;
    status.dwServiceSpecificExitCode = exit_code.specific;
    status.dwCheckPoint = checkpoint;
    status.dwWaitHint = wait_hint;
    return SetServiceStatus(handle, &status) != 0;
}

// Truncated or created, written whole; a failure to write it is ignored.
// The folder is made here too: a start that fails before the log set-up
// would otherwise leave no trace on a machine where it does not exist yet.
void write_crash_file(const std::string& text) {
    const std::filesystem::path folder = folder_path();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream out(folder / L"service_crash.log", std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << "service_main error: " << text;
}

// The end of a start that failed: the runtime (if any) shut down, the crash
// file written, and the service reported stopped with an error code so that
// the dispatcher returns and the process ends instead of waiting for ever.
void fail(SERVICE_STATUS_HANDLE handle, std::unique_ptr<Runtime>& runtime, std::optional<StopReceiver>& receiver,
          const Failure& failure) {
    runtime.reset();
    receiver.reset();
    write_crash_file(failure.text);
    if (handle) report(handle, SERVICE_STOPPED, 0, 0, failure.code);
}

}  // namespace

std::wstring service_name_wide() { return to_wide(SERVICE_NAME); }

std::string dispatcher_failure_text() { return "StartServiceCtrlDispatcherW failed"; }

DWORD WINAPI service_control_handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    return static_cast<ServiceControl*>(context)->handle(control);
}

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    run_service_main(argc, argv, [] { return std::make_unique<Runtime>(); });
}

void run_service_main(DWORD argc, LPWSTR* argv, const RuntimeMaker& make_runtime) {
    // The start arguments are kept for the service's life and not used.
    std::vector<std::wstring> arguments;
    for (DWORD i = 0; argv && i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : L"");

    auto [sender, stop] = make_stop_channel();
    std::optional<StopReceiver> receiver(std::move(stop));
    std::unique_ptr<Runtime> runtime;
    ServiceControl& control = control_state();
    control.reset(std::move(sender));

    const std::wstring name = service_name_wide();
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name.c_str(), service_control_handler, &control);
    if (!handle) {
        Failure failure = call_failed("RegisterServiceCtrlHandlerExW");
        control.release();
        fail(nullptr, runtime, receiver, failure);
        return;
    }
    if (!report(handle, SERVICE_START_PENDING, 0, 30000))
        return fail(handle, runtime, receiver, call_failed("SetServiceStatus"));

    std::error_code ignored;
    std::filesystem::create_directories(folder_path(), ignored);
    // Appended to at every start, never truncated; when it cannot be opened
    // the lines go to standard output, which a service does not have.
    const std::string log_file = config_dir() + "\\driver.log";
    log::init_logging(&log_file);
    log_service_banner();

    if (!report(handle, SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0))
        return fail(handle, runtime, receiver, call_failed("SetServiceStatus"));

    try {
        runtime = make_runtime();
    } catch (const std::system_error& e) {
        return fail(handle, runtime, receiver,
                    Failure{fmt::format("{} (os error {})", e.what(), e.code().value()), exit_code_of(e.code())});
    } catch (const std::exception& e) {
        return fail(handle, runtime, receiver, Failure{e.what(), kServiceSpecificFailure});
    }

    try {
        runtime->block_on(run_driver_service(std::move(*receiver)));
    } catch (const std::exception&) {
        // The run has no failure of its own (only memory exhaustion gets
        // here): the service stops as after a stop request.
    }

    if (!report(handle, SERVICE_STOP_PENDING, 0, kStopWaitHint))
        return fail(handle, runtime, receiver, call_failed("SetServiceStatus"));
    {
        // The runtime is shut down before the stopped report: once it is made
        // the dispatcher returns and the process ends, which would cut short a
        // device operation still running on a blocking thread. The shutdown
        // waits for it, which may outlast the wait hint: a new checkpoint every
        // half hint shows the stop still moving. A failed progress report
        // leaves the previous one standing and changes nothing else.
        PendingProgress progress(std::chrono::milliseconds(kStopWaitHint / 2), [handle](std::uint32_t checkpoint) {
            report(handle, SERVICE_STOP_PENDING, 0, kStopWaitHint, {}, checkpoint);
        });
        runtime.reset();
        receiver.reset();
    }
    if (!report(handle, SERVICE_STOPPED, 0, 0)) return fail(handle, runtime, receiver, call_failed("SetServiceStatus"));
}

}  // namespace norvex::service
