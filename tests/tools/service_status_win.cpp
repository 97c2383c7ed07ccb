// Watches a service's status for the whole-program test:
//   service_status <name> <seconds>
// polls QueryServiceStatusEx and prints each status that differs from the one
// before, one line each, flushed at once:
//   state=4 accepted=5 exit=0 specific=0 checkpoint=0 wait=0
// The first line is the status found at the start. Ends with exit code 0 at
// a STOPPED that follows another state or differs from the first status (a
// whole run can fall between two polls on a busy machine: only its stopped
// report, with its new exit code, is seen then), 1 when the seconds have
// passed first, 2 when the service cannot be opened.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: service_status <name> <seconds>\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);  // lines end with \n alone
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, argv[1], SERVICE_QUERY_STATUS) : nullptr;
    if (!service) {
        std::fprintf(stderr, "service_status: cannot open the service (error %lu)\n", GetLastError());
        return 2;
    }
    const ULONGLONG end = GetTickCount64() + 1000ULL * std::wcstoul(argv[2], nullptr, 10);
    SERVICE_STATUS_PROCESS last{}, initial{};
    bool first = true, moved = false;
    while (GetTickCount64() < end) {
        SERVICE_STATUS_PROCESS now{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&now), sizeof now,
                                  &needed)) {
            std::fprintf(stderr, "service_status: QueryServiceStatusEx failed (error %lu)\n", GetLastError());
            return 2;
        }
        if (first || now.dwCurrentState != last.dwCurrentState || now.dwControlsAccepted != last.dwControlsAccepted ||
            now.dwWin32ExitCode != last.dwWin32ExitCode ||
            now.dwServiceSpecificExitCode != last.dwServiceSpecificExitCode ||
            now.dwCheckPoint != last.dwCheckPoint || now.dwWaitHint != last.dwWaitHint) {
            std::printf("state=%lu accepted=%lu exit=%lu specific=%lu checkpoint=%lu wait=%lu\n", now.dwCurrentState,
                        now.dwControlsAccepted, now.dwWin32ExitCode, now.dwServiceSpecificExitCode, now.dwCheckPoint,
                        now.dwWaitHint);
            std::fflush(stdout);
            if (now.dwCurrentState != SERVICE_STOPPED)
                moved = true;
            else if (moved || (!first && (now.dwWin32ExitCode != initial.dwWin32ExitCode ||
                                           now.dwServiceSpecificExitCode != initial.dwServiceSpecificExitCode)))
                return 0;
            if (first) initial = now;
            first = false;
            last = now;
        }
        Sleep(2);
    }
    return 1;
}
