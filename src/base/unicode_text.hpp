// Small Unicode text helpers: UTF-8 checks and decoding, UTF-16 conversion,
// white space trimming and case mapping.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::text {

// The size of the well-formed UTF-8 sequence at text[pos] with its code point
// in `cp`, or 0 when the bytes there are not one (overlong forms, encoded
// surrogates, values above U+10FFFF and cut sequences are refused). Inline:
// the JSON scanner calls it for every non-ASCII character.
inline std::size_t utf8_sequence(std::string_view text, std::size_t pos, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned b0 = byte(0);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() - pos < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned b = byte(i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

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
// Lossy conversions: a byte that starts no well-formed sequence, or a lone
// surrogate, becomes U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view text);
std::string utf16_to_utf8_lossy(std::u16string_view text);

// The Unicode White_Space characters.
bool is_white_space(char32_t cp);
// Removes the White_Space characters at both ends of a UTF-8 text. Bytes
// that are not well-formed UTF-8 are not white space: trimming stops there.
std::string_view trim(std::string_view text);

// Letters and digits of any script.
bool is_alphanumeric(char32_t cp);

// Full Unicode case mappings without context (so no final-sigma rule):
// "ß" upper-cases to "SS", "İ" lower-cases to "i" + U+0307.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// ASCII-only case rules, for protocol names (header names, system error
// texts) where other letters must not match.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool ascii_iequal(std::string_view a, std::string_view b);

// Whether the text holds a control byte that an HTTP header value cannot
// carry: the C0 controls but the tab, and DEL. Bytes from 0x80 up are not.
bool has_header_control(std::string_view text);
// Whether the UTF-8 text holds a character that ends or joins lines, or acts
// on a terminal: the C0 controls but the tab, DEL, the C1 controls, U+2028
// and U+2029. A value holding one may carry the text of another line.
bool has_control(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace norvex::text
