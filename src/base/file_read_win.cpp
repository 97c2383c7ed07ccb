// Whole-file reads on Windows, with the system calls themselves.
#include <windows.h>

#include <new>
#include <stdexcept>

#include "base/file_read.hpp"

namespace norvex::files {

namespace {
ReadFault unreadable(DWORD code) { return ReadFault{ReadFault::Kind::Unreadable, static_cast<int>(code)}; }
}  // namespace

Expected<std::string, ReadFault> read_regular_file(const std::filesystem::path& path) noexcept {
    // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device or
    // a pipe opens but is not a disk file.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ReadFault{ReadFault::Kind::Missing};
        // A folder fails its open with "access denied" (5), as a file that
        // may not be read does: only its attributes tell them apart.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return ReadFault{ReadFault::Kind::NotAFile};
        return unreadable(code);
    }
    Expected<std::string, ReadFault> out = ReadFault{ReadFault::Kind::NotAFile};
    BY_HANDLE_FILE_INFORMATION info{};
    try {
        if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::string data;
            data.reserve((static_cast<std::size_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
            char buffer[65536];
            for (;;) {
                DWORD got = 0;
                if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
                    out = unreadable(::GetLastError());
                    break;
                }
                if (got == 0) {
                    out = std::move(data);
                    break;
                }
                data.append(buffer, got);
            }
        }
    } catch (const std::bad_alloc&) {
        // More than memory holds: it cannot be read.
        out = ReadFault{ReadFault::Kind::TooLarge};
    } catch (const std::length_error&) {
        out = ReadFault{ReadFault::Kind::TooLarge};
    }
    ::CloseHandle(file);
    return out;
}

}  // namespace norvex::files
