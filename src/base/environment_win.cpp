// The process environment on Windows: UTF-16 variables, names compared
// without regard to case.
#include <windows.h>

#include "base/environment.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "base/windows_text.hpp"

namespace norvex::env {

namespace {

// The longest value of a variable: 32,767 UTF-16 units with its NUL.
constexpr std::size_t max_value_units = 32766;

std::optional<std::wstring> wide_name(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return to_wide_strict(name);
}

std::optional<std::wstring> wide_value(const std::string& value) {
    if (value.find('\0') != std::string::npos || value_length(value) > max_value_units) return std::nullopt;
    return to_wide_strict(value);
}

// The system's order of variable names: ordinal, case ignored.
bool name_less(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

// The name of a "NAME=value" entry; a leading "=" belongs to the name
// (the hidden "=C:=C:\..." entries).
std::wstring_view entry_name(std::wstring_view entry) {
    const std::size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

}  // namespace

std::size_t value_length(std::string_view utf8) {
    // One unit per character, two for one beyond U+FFFF (a 4-byte sequence):
    // counted per byte, so that any cut adds up.
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) != 0x80 ? 1 : 0;
        units += b >= 0xF0 ? 1 : 0;
    }
    return units;
}

std::size_t max_value_length(std::string_view) { return max_value_units; }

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

bool can_hold(const std::string& name, const std::string& value) {
    return wide_name(name) && wide_value(value);
}

bool set(const std::string& name, const std::string& value) {
    const auto wname = wide_name(name);
    const auto wvalue = wide_value(value);
    if (!wname || !wvalue) return false;
    return ::SetEnvironmentVariableW(wname->c_str(), wvalue->c_str()) != 0;
}

bool same_name(std::string_view a, std::string_view b) {
    const auto wa = to_wide_strict(a);
    const auto wb = to_wide_strict(b);
    if (!wa || !wb) return a == b;
    // The system's own case rule for names, as the environment block uses it.
    return ::CompareStringOrdinal(wa->data(), static_cast<int>(wa->size()), wb->data(), static_cast<int>(wb->size()),
                                  TRUE) == CSTR_EQUAL;
}

bool unset(const std::string& name) {
    const auto wname = wide_name(name);
    if (!wname) return false;
    // Removing a variable that does not exist is not a failure.
    return ::SetEnvironmentVariableW(wname->c_str(), nullptr) != 0 || ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

void set_all(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::wstring> fresh;  // "NAME=value"
    for (const auto& [name, value] : pairs) {
        const auto wname = wide_name(name);
        const auto wvalue = wide_value(value);
        if (!wname || !wvalue) continue;
        // A name already there (its value is not valid UTF-16) is replaced in place.
        ::SetLastError(ERROR_SUCCESS);
        if (::GetEnvironmentVariableW(wname->c_str(), nullptr, 0) != 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
            ::SetEnvironmentVariableW(wname->c_str(), wvalue->c_str());
            continue;
        }
        fresh.push_back(*wname + L'=' + *wvalue);
    }
    if (fresh.empty()) return;
    // The block is kept sorted by name, as SetEnvironmentVariableW keeps it:
    // the new entries are merged into it and the whole block is set at once.
    // (Wine 8's SetEnvironmentStringsW sets the variables one at a time, so
    // under Wine this step still grows with the square of the count.)
    std::sort(fresh.begin(), fresh.end(),
              [](const std::wstring& a, const std::wstring& b) { return name_less(entry_name(a), entry_name(b)); });
    std::wstring block;
    LPWCH current = ::GetEnvironmentStringsW();
    auto next = fresh.begin();
    for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0';) {
        const std::wstring_view existing(entry);
        for (; next != fresh.end() && name_less(entry_name(*next), entry_name(existing)); ++next)
            (block += *next) += L'\0';
        (block += existing) += L'\0';
        entry += existing.size() + 1;
    }
    for (; next != fresh.end(); ++next) (block += *next) += L'\0';
    block += L'\0';
    if (current != nullptr) ::FreeEnvironmentStringsW(current);
    if (::SetEnvironmentStringsW(block.data())) return;
    // Not taken whole: one variable at a time.
    for (const auto& entry : fresh) {
        const std::wstring_view name = entry_name(entry);
        ::SetEnvironmentVariableW(std::wstring(name).c_str(), entry.c_str() + name.size() + 1);
    }
}

std::optional<std::string> name_key(const std::string& name) {
    std::string key = name;
    for (char& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

}  // namespace norvex::env
