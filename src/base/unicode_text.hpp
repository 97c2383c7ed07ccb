// Small Unicode text helpers: UTF-8 checks and decoding, UTF-16 conversion,
// white space trimming and case mapping.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::text {

// Offset of the first byte that does not belong to well-formed UTF-8
// (overlong forms, surrogates and values above U+10FFFF are refused), or
// text.size() when the whole text is valid.
std::size_t utf8_valid_prefix(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `pos`; `len` gets its size. A byte that starts
// no well-formed sequence reads as U+FFFD of size 1.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& len);
void append_utf8(std::string& out, char32_t cp);

// Strict conversions: nothing for invalid UTF-8 or a lone surrogate.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// The Unicode White_Space characters.
bool is_white_space(char32_t cp);
// Removes white space at both ends (valid UTF-8 expected).
std::string_view trim(std::string_view text);

// Letters and digits of any script.
bool is_alphanumeric(char32_t cp);

// Full Unicode case mappings without context (so no final-sigma rule):
// "ß" upper-cases to "SS", "İ" lower-cases to "i" + U+0307.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

}  // namespace norvex::text
