#include <cstdlib>

#include "base/environment.hpp"
#include "base/unicode_text.hpp"

namespace norvex::env {

namespace {

bool valid_name(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::string> get(const std::string& name) {
    if (!valid_name(name)) return std::nullopt;
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool set(const std::string& name, const std::string& value) {
    if (!valid_name(name) || value.find('\0') != std::string::npos) return false;
    if (!text::is_valid_utf8(name) || !text::is_valid_utf8(value)) return false;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset(const std::string& name) {
    if (!valid_name(name)) return false;
    return ::unsetenv(name.c_str()) == 0;
}

bool same_name(std::string_view a, std::string_view b) { return a == b; }

}  // namespace norvex::env
