// Holds a file open the way a tool that only appends to a log may:
//   log_holder <file> <release file> <seconds>
// opens <file> with read and append access, sharing writing and deleting but
// not reading, prints "holding" (flushed), and keeps it open until <release
// file> exists or the seconds have passed. Exit code 0 once released, 1 when
// the seconds passed first, 2 when <file> cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: log_holder <file> <release file> <seconds>\n");
        return 2;
    }
    HANDLE held = CreateFileW(argv[1], GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "log_holder: cannot open the file (error %lu)\n", GetLastError());
        return 2;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    const ULONGLONG end = GetTickCount64() + 1000ULL * std::wcstoul(argv[3], nullptr, 10);
    while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() >= end) return 1;
        Sleep(50);
    }
    CloseHandle(held);
    return 0;
}
