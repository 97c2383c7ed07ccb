#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "panel/settings.hpp"
#include "base/windows_text.hpp"

namespace norvex::panel {
namespace {

std::string os_error(DWORD code) { return fmt::format("{} (os error {})", windows_error_text(code), code); }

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
    // For a file that existed already (its old entries are replaced).
    void apply(HANDLE file) const {
        if (!descriptor_) return;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted) && present) {
            ::SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
        }
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

Expected<void, std::string> write_settings_file(const std::string& path, std::string_view content) {
    const auto wide = text::utf8_to_utf16(path);
    if (!wide) return os_error(ERROR_INVALID_NAME);
    const std::wstring name(wide->begin(), wide->end());
    PrivateFileSecurity security;
    // Restricting an existing file needs WRITE_DAC; a file owned by someone
    // else may not grant it, and is then written as it is.
    bool restrict_existing = true;
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE | WRITE_DAC, 0, security.attributes(), CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        restrict_existing = false;
        file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return os_error(::GetLastError());
    if (::GetLastError() == ERROR_ALREADY_EXISTS && restrict_existing) security.apply(file);
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr)) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(file);
            return os_error(code);
        }
        done += written;
    }
    if (!::CloseHandle(file)) return os_error(::GetLastError());
    return {};
}

}  // namespace norvex::panel
