// The JSON reader of cloud messages: parses a whole message text into a value
// tree (members in the order read, duplicates kept, numbers converted,
// strings fully checked), and reads an invoice from such a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace norvex {

struct JsonMember;

struct ParsedJson {
    using Array = std::vector<ParsedJson>;
    using Object = std::vector<JsonMember>;  // in the order read, duplicates kept

    // Integers without fraction or exponent keep their integer kind:
    // std::uint64_t when not negative, std::int64_t when negative and in
    // range; every other number is a double.
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value;
    // Byte offsets in the parsed text: the value's first byte, and just past
    // its last byte.
    std::size_t begin = 0;
    std::size_t end = 0;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
    const std::string* as_string() const { return std::get_if<std::string>(&value); }
    const Array* as_array() const { return std::get_if<Array>(&value); }
    const Object* as_object() const { return std::get_if<Object>(&value); }
};

struct JsonMember {
    std::string key;
    ParsedJson value;
    std::size_t key_end = 0;  // just past the key's closing quote
};

struct JsonParseError {
    std::string message;
    std::size_t offset = 0;  // byte offset of the point of the fault
    std::size_t line = 1;
    std::size_t column = 0;

    // "{message} at line {} column {}"
    std::string text() const;
};

// Lets the caller test the outermost container's items the moment each is
// read (a message tag, for example); a refusal text stops the parse with
// that message, positioned at the point where the parse stopped.
struct JsonOuterChecks {
    using Verdict = Expected<void, std::string>;
    // After a key of the outermost object and the blanks behind it.
    std::function<Verdict(std::string_view key)> key;
    // After each member value (key set) or element (key null) of the
    // outermost object or array.
    std::function<Verdict(const std::string* key, const ParsedJson& value)> item;
    // Before each member value (key set) or element (key null) of the
    // outermost object or array is read, given its first byte (blanks
    // skipped; -1 at the end of the text). A refusal stops the parse just
    // before that byte, so nothing of the value is read.
    std::function<Verdict(const std::string* key, int first_byte)> before_item;
};

// Parses one JSON value from the start of `text`, blanks before it skipped.
// Nothing after the value is examined: its `end` tells the caller where to
// look for trailing bytes. At most 127 levels of arrays and objects are
// accepted; the 128th fails with "recursion limit exceeded".
Expected<ParsedJson, JsonParseError> parse_json(std::string_view text, const JsonOuterChecks* checks = nullptr);

// How a value is shown in "invalid type: {}, expected {}": null, boolean
// `true`, integer `5`, floating point `1.5`, string "...", sequence, map.
std::string describe_json_value(const ParsedJson& value);

}  // namespace norvex
