// Generic JSON values for the documents the driver writes (HTTP bodies, cloud
// replies). Objects are sorted maps, so members come out in ascending byte
// order of their names.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvex {

class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;

    JsonValue() : v_(nullptr) {}
    JsonValue(std::nullptr_t) : v_(nullptr) {}
    JsonValue(bool b) : v_(b) {}
    JsonValue(double d) : v_(d) {}
    JsonValue(std::string s) : v_(std::move(s)) {}
    JsonValue(std::string_view s) : v_(std::string(s)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(Array a) : v_(std::move(a)) {}
    JsonValue(Object o) : v_(std::move(o)) {}

    const auto& variant() const { return v_; }
    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }

private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v_;
};

// Compact JSON, no white space between tokens. Strings escape '"' and '\\',
// \b \t \n \f \r, other controls below U+0020 as \u00xx (lower-case hex);
// everything else goes out as its UTF-8 bytes.
std::string to_json(const JsonValue& value);

// Appends one JSON string literal with the escapes above.
void append_json_string(std::string& out, std::string_view text);

}  // namespace norvex
