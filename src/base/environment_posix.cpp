// The process environment on Linux: the C library's table of "NAME=value"
// strings, names compared byte for byte.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/environment.hpp"
#include "base/unicode_text.hpp"

extern char** environ;

namespace norvex::env {

namespace {

bool valid_name(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

// The strings and tables that set_all puts in the environment. The C library
// keeps pointing at them after later changes, so they live as long as the
// process.
struct Added {
    std::vector<std::unique_ptr<char[]>> strings;
    std::vector<std::unique_ptr<char*[]>> tables;
};
Added& added() {
    static Added* kept = new Added();
    return *kept;
}

// setenv takes any length, but a "NAME=value" string longer than this, its
// NUL included, is refused by the kernel when the environment is handed to a
// program being started (MAX_ARG_STRLEN, 32 pages of 4 KiB): no program
// started from this process would then start at all.
constexpr std::size_t max_entry_size = 128 * 1024;

}  // namespace

std::size_t value_length(std::string_view utf8) { return utf8.size(); }

std::size_t max_value_length(std::string_view name) {
    const std::size_t overhead = name.size() + 2;  // "=" and the NUL
    return overhead < max_entry_size ? max_entry_size - overhead : 0;
}

std::optional<std::string> get(const std::string& name) {
    if (!valid_name(name)) return std::nullopt;
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool can_hold(const std::string& name, const std::string& value) {
    return valid_name(name) && name.size() + 2 + value.size() <= max_entry_size &&
           value.find('\0') == std::string::npos && text::is_valid_utf8(name) && text::is_valid_utf8(value);
}

bool set(const std::string& name, const std::string& value) {
    if (!can_hold(name, value)) return false;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset(const std::string& name) {
    if (!valid_name(name)) return false;
    return ::unsetenv(name.c_str()) == 0;
}

bool same_name(std::string_view a, std::string_view b) { return a == b; }

void set_all(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<const std::pair<std::string, std::string>*> fresh;
    for (const auto& pair : pairs) {
        if (!can_hold(pair.first, pair.second)) continue;
        // A name already there (its value is not UTF-8) is replaced in place.
        if (std::getenv(pair.first.c_str()) != nullptr)
            ::setenv(pair.first.c_str(), pair.second.c_str(), 1);
        else
            fresh.push_back(&pair);
    }
    if (fresh.empty()) return;
    // The new names go into a copy of the table that is longer by as many:
    // the C library takes over such a table as it is.
    std::size_t count = 0;
    while (environ != nullptr && environ[count] != nullptr) ++count;
    auto table = std::make_unique<char*[]>(count + fresh.size() + 1);
    if (count > 0) std::memcpy(table.get(), environ, count * sizeof(char*));
    Added& keep = added();
    for (const auto* pair : fresh) {
        const std::size_t size = pair->first.size() + 1 + pair->second.size();
        auto entry = std::make_unique<char[]>(size + 1);
        std::memcpy(entry.get(), pair->first.data(), pair->first.size());
        entry[pair->first.size()] = '=';
        std::memcpy(entry.get() + pair->first.size() + 1, pair->second.data(), pair->second.size());
        entry[size] = '\0';
        table[count++] = entry.get();
        keep.strings.push_back(std::move(entry));
    }
    table[count] = nullptr;
    environ = table.get();
    keep.tables.push_back(std::move(table));
}

std::optional<std::string> name_key(const std::string& name) { return name; }

}  // namespace norvex::env
