// The process environment, read and written as UTF-8 text. Names follow the
// system's rules: case counts on Linux, not on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvex::env {

// The variable's value, or nothing when it is unset or its value is not
// valid Unicode text (UTF-8 on Linux, UTF-16 on Windows). An empty value is set.
std::optional<std::string> get(const std::string& name);

// Sets the variable. False, and nothing changed, when the environment cannot
// hold the name or the value: an empty name, "=" or NUL in the name, NUL in
// the value, text that is not UTF-8, or a value too long for the system.
bool set(const std::string& name, const std::string& value);

// Removes the variable (false only for a name the environment cannot hold).
bool unset(const std::string& name);

// Whether two names (UTF-8) name the same variable: equal bytes on Linux,
// equal but for case on Windows.
bool same_name(std::string_view a, std::string_view b);

}  // namespace norvex::env
