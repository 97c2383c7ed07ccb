// Whole-file reads on Windows, with the system calls themselves.
#include <windows.h>

#include <new>
#include <stdexcept>

#include "base/file_read.hpp"

namespace norvex::files {

std::optional<std::string> read_regular_file(const std::filesystem::path& path) noexcept {
    // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device or
    // a pipe opens but is not a disk file.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> out;
    BY_HANDLE_FILE_INFORMATION info{};
    try {
        if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::string data;
            data.reserve((static_cast<std::size_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
            char buffer[65536];
            for (;;) {
                DWORD got = 0;
                if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) break;
                if (got == 0) {
                    out = std::move(data);
                    break;
                }
                data.append(buffer, got);
            }
        }
    } catch (const std::bad_alloc&) {
        // More than memory holds: it cannot be read.
    } catch (const std::length_error&) {
    }
    ::CloseHandle(file);
    return out;
}

}  // namespace norvex::files
