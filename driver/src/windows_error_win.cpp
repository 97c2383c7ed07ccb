/*
 * Turns a Windows error code into the system's own message in UTF-8, with trailing CR, LF and
 * spaces dropped; a code the system cannot describe, or a message that fails to convert, gives
 * "Windows error {code}".
 */
#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "config/unicode_text.hpp"
#include "windows_error.hpp"

namespace norvex {

std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) text = text::utf16_to_utf8(std::u16string(buffer, buffer + n)).value_or("");
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = fmt::format("Windows error {}", code);
    return text;
}

}  // namespace norvex
