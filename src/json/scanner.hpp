// The JSON grammar shared by the request body reader and the cloud message
// reader: blanks, literals, strings and numbers, with the fault texts and the
// byte offsets that both readers report. Containers are handled by the
// readers themselves, each with its own way of walking them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvex::json {

// Fault texts of the JSON grammar.
namespace msg {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_unicode_code_point = "invalid unicode code point";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace msg

// A number as read from the text: integers that fit keep their integer kind.
struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    double as_double() const;
};

// 1-based line, byte column of an offset in a text: the line is 1 plus the
// line feeds before the offset, the column the bytes since the last one.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};
TextPosition position_at(std::string_view text, std::size_t offset);
// " at line {} column {}", as a refusal message ends.
std::string position_suffix(TextPosition position);

// The three literals of the grammar.
enum class Literal { Null, True, False };

// How a refused value is shown in "invalid type: {}, expected {}".
std::string describe_literal(Literal literal);      // null / boolean `true`
std::string describe_string(std::string_view text);  // string "..."
std::string describe_number(const Number& n);        // integer `5` / floating point `1.5`

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    std::size_t index() const { return pos_; }
    bool at_end() const { return pos_ >= text_.size(); }

    // The byte at the cursor, or -1 at the end.
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    // Skips blanks (space, tab, line feed, carriage return), then peeks.
    int peek_after_blanks();
    void eat() { ++pos_; }
    // Offset just past the byte at the cursor (the end of the text at most).
    std::size_t peek_offset() const { return pos_ < text_.size() ? pos_ + 1 : text_.size(); }

    // Each reader below returns false on a fault, which is then in fault().
    // A literal from its first byte at the cursor, which is 'n', 't' or 'f'.
    bool parse_literal(Literal& out);
    // A string, its opening quote already eaten. With `out`, the string is
    // decoded and fully checked (surrogate pairs, UTF-8); without, only its
    // grammar is checked.
    bool parse_string(std::string* out);
    // A number from its first byte ('-' or a digit), converted.
    bool parse_number(Number& out);
    // A number from its first byte, grammar only.
    bool skip_number();

    // Stepping through containers, the opening bracket or brace already
    // eaten. `first` is true before the first element or member.
    enum class Step { Item, End, Fault };
    // Before an array element: eats the comma before it; leaves the closing
    // bracket at the cursor (End) or the element's first byte (Item).
    Step next_element(bool first);
    // Before an object member: eats the comma and the key's opening quote
    // (Item); leaves the closing brace at the cursor (End).
    Step next_member(bool first);
    // After a member key: blanks, then the colon.
    bool parse_colon();

    bool fail(std::string_view message, std::size_t offset) {
        fault_message_ = message;
        fault_offset_ = offset;
        return false;
    }
    std::string_view fault_message() const { return fault_message_; }
    std::size_t fault_offset() const { return fault_offset_; }

private:
    // The rest of a literal, its first byte already eaten ("rue", "alse", "ull").
    bool parse_ident(std::string_view rest);
    // Both number readers: converted into `out`, or the grammar only.
    bool scan_number(Number* out);
    bool parse_hex4(std::uint16_t& value);
    bool parse_escape(std::string* out);
    bool parse_unicode_escape(std::string* out);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view fault_message_;
    std::size_t fault_offset_ = 0;
};

}  // namespace norvex::json
