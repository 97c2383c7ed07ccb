#include <windows.h>

#include "base/environment.hpp"
#include "base/unicode_text.hpp"

namespace norvex::env {

namespace {

// The longest value SetEnvironmentVariableW takes, in UTF-16 units.
constexpr std::size_t max_value_units = 32766;

std::optional<std::wstring> wide_name(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const auto utf16 = text::utf8_to_utf16(name);
    if (!utf16) return std::nullopt;
    return std::wstring(utf16->begin(), utf16->end());
}

}  // namespace

std::optional<std::string> get(const std::string& name) {
    const auto wname = wide_name(name);
    if (!wname) return std::nullopt;
    std::wstring buffer(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname->c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;  // unset
            return std::string();
        }
        if (n < buffer.size()) {  // n is the length without the terminator
            buffer.resize(n);
            break;
        }
        buffer.assign(n, L'\0');  // n is the size needed, terminator included
    }
    return text::utf16_to_utf8(std::u16string(buffer.begin(), buffer.end()));
}

bool set(const std::string& name, const std::string& value) {
    const auto wname = wide_name(name);
    if (!wname || value.find('\0') != std::string::npos) return false;
    const auto wvalue = text::utf8_to_utf16(value);
    if (!wvalue || wvalue->size() > max_value_units) return false;
    const std::wstring v(wvalue->begin(), wvalue->end());
    return ::SetEnvironmentVariableW(wname->c_str(), v.c_str()) != 0;
}

bool same_name(std::string_view a, std::string_view b) {
    const auto wa = text::utf8_to_utf16(a);
    const auto wb = text::utf8_to_utf16(b);
    if (!wa || !wb) return a == b;
    // The system's own case rule for names, as the environment block uses it.
    return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(wa->data()), static_cast<int>(wa->size()),
                                  reinterpret_cast<const wchar_t*>(wb->data()), static_cast<int>(wb->size()),
                                  TRUE) == CSTR_EQUAL;
}

bool unset(const std::string& name) {
    const auto wname = wide_name(name);
    if (!wname) return false;
    // Removing a variable that does not exist is not a failure.
    return ::SetEnvironmentVariableW(wname->c_str(), nullptr) != 0 || ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace norvex::env
