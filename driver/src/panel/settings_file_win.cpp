/*
 * Writes a settings file on Windows: the UTF-8 path becomes UTF-16, the file is created or
 * replaced with no sharing, the content goes out in chunks of at most 1 MiB, and a failure becomes
 * the system's message with its code.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "config/unicode_text.hpp"
#include "panel/settings.hpp"

namespace norvex::panel {
namespace {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (n > 0 && buffer) {
        // A message that does not convert leaves the text empty, which falls back to the numbered
        // form.
        message = text::utf16_to_utf8(std::u16string(buffer, buffer + n)).value_or("");
    }
    if (buffer) ::LocalFree(buffer);
    // FormatMessageW ends its text with a line break, so "Access is denied.\r\n" becomes "Access
    // is denied.".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    if (message.empty()) message = fmt::format("Windows error {}", code);
    return message;
}

std::string os_error(DWORD code) { return fmt::format("{} (os error {})", system_message(code), code); }

}  // namespace

std::optional<std::string> write_settings_file(const std::string& path, std::string_view content) {
    const auto wide = text::utf8_to_utf16(path);
    // A path that is not valid UTF-8 is never opened.
    if (!wide) return os_error(ERROR_INVALID_NAME);
    const std::wstring name(wide->begin(), wide->end());
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error(::GetLastError());
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD written = 0;
        // The cap keeps each count within a DWORD even for content over 4 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr)) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(file);
            return os_error(code);
        }
        done += written;
    }
    if (!::CloseHandle(file)) return os_error(::GetLastError());
    return std::nullopt;
}

}  // namespace norvex::panel
