// The configuration file's reading and replacement on Windows, with the
// access list that keeps the API key private.
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <fmt/format.h>

#include "panel/settings.hpp"
#include "base/windows_text.hpp"

namespace norvex::panel {
namespace {

FileError os_error(DWORD code) { return {fmt::format("{} (os error {})", windows_error_text(code), code)}; }

// The file holds the cloud API key: only this user, SYSTEM (the service runs
// as LocalSystem) and the administrators may open it.
class PrivateFileSecurity {
public:
    PrivateFileSecurity() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t* sid_text = nullptr;
        if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text)) {
            const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::wstring(sid_text) + L")";
            ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
        }
        if (sid_text) ::LocalFree(sid_text);
        ::CloseHandle(token);
    }
    ~PrivateFileSecurity() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    PrivateFileSecurity(const PrivateFileSecurity&) = delete;
    PrivateFileSecurity& operator=(const PrivateFileSecurity&) = delete;

    // For a file created now; nothing when the descriptor could not be built.
    SECURITY_ATTRIBUTES* attributes() {
        if (!descriptor_) return nullptr;
        attributes_ = {sizeof attributes_, descriptor_, FALSE};
        return &attributes_;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Every byte, or the first error.
DWORD write_all(HANDLE file, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr)) return ::GetLastError();
        done += written;
    }
    return ERROR_SUCCESS;
}

// A new file beside `name` that did not exist before, created with `security`.
HANDLE create_temp_beside(const std::wstring& name, SECURITY_ATTRIBUTES* security, std::wstring& temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        temp = name + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
        HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) return file;
    }
}

}  // namespace

Expected<std::string, FileError> current_file_bytes(const std::string& path) {
    const auto name = to_wide_strict(path);
    if (!name) return os_error(ERROR_INVALID_NAME);
    HANDLE file = ::CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::string();
        return os_error(code);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(file);
            return os_error(code);
        }
        if (got == 0) break;
        out.append(buffer, got);
    }
    ::CloseHandle(file);
    return out;
}

Expected<void, FileError> write_settings_file(const std::string& path, std::string_view content) {
    const auto name = to_wide_strict(path);
    if (!name) return os_error(ERROR_INVALID_NAME);
    PrivateFileSecurity security;
    std::wstring temp;
    HANDLE file = create_temp_beside(*name, security.attributes(), temp);
    if (file == INVALID_HANDLE_VALUE) return os_error(::GetLastError());
    DWORD code = write_all(file, content);
    if (code == ERROR_SUCCESS && !::FlushFileBuffers(file)) code = ::GetLastError();
    if (!::CloseHandle(file) && code == ERROR_SUCCESS) code = ::GetLastError();
    // The new file takes the old one's name in one step, with its own access list.
    if (code == ERROR_SUCCESS &&
        !::MoveFileExW(temp.c_str(), name->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = ::GetLastError();
    }
    if (code != ERROR_SUCCESS) {
        ::DeleteFileW(temp.c_str());
        return os_error(code);
    }
    return {};
}

}  // namespace norvex::panel
