/*
 * Converts between UTF-8 and Windows wide strings through the portable UTF-16 helpers, and turns
 * system error codes into UTF-8 message text.
 */
#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "base/windows_text.hpp"

#include "base/unicode_text.hpp"

namespace norvex {

// wchar_t is a UTF-16 unit on Windows: the conversions are the portable ones.
std::wstring to_wide(std::string_view text) {
    const std::u16string utf16 = text::utf8_to_utf16_lossy(text);
    return std::wstring(utf16.begin(), utf16.end());
}

std::optional<std::wstring> to_wide_strict(std::string_view text) {
    const auto utf16 = text::utf8_to_utf16(text);
    if (!utf16) return std::nullopt;
    return std::wstring(utf16->begin(), utf16->end());
}

std::string from_wide(std::wstring_view text) {
    // The same units are read as char16_t, both being 16-bit on Windows.
    return text::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the message and stores its address in buffer,
    // which LocalFree releases below.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) text = from_wide(std::wstring_view(buffer, n));
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = fmt::format("Windows error {}", code);
    return text;
}

}  // namespace norvex
