// The process environment, read and written as UTF-8 text. Names follow the
// system's rules: case counts on Linux, not on Windows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Whether `set` would take this pair (see there).
bool can_hold(const std::string& name, const std::string& value);

// The length of a value as the system's limit counts it: bytes on Linux,
// UTF-16 units on Windows (for valid UTF-8). A text's length is the sum of
// the lengths of the pieces it is cut into, wherever it is cut, so a value
// can be measured while it is being built.
std::size_t value_length(std::string_view utf8);

// The longest value, by value_length, that the variable `name` can hold.
std::size_t max_value_length(std::string_view name);

// Sets every pair as one `set` per pair would, in one pass over the
// environment: one `set` searches the whole environment for its name, so a
// pair at a time grows with the product of the two sizes. The names must be
// different variables by the system's rules; pairs the environment cannot
// hold are passed over.
void set_all(const std::vector<std::pair<std::string, std::string>>& pairs);

// A form of the name that two names share exactly when the system takes
// them for the same variable, or nothing when that cannot be known without
// asking the system: the name itself on Linux; on Windows an ASCII name
// upper-cased (other names follow the system's own case table).
std::optional<std::string> name_key(const std::string& name);

}  // namespace norvex::env
