/*
 * Reads the JSON grammar's leaf tokens and container punctuation from one text through a single
 * byte cursor, and formats refused values and positions for messages. Each reader advances the
 * cursor and returns true, or calls fail() to store a message and byte offset and returns false;
 * the caller then reads fault_message() and fault_offset(). Strings and numbers are read in two
 * modes: with an output they are decoded and range-checked, and without one only their grammar is
 * checked. The caller walks containers by calling next_element or next_member before each item and
 * parse_colon after each key.
 */
#include "json/scanner.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "base/number_text.hpp"
#include "base/unicode_text.hpp"

namespace norvex::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: the quote, the backslash and the
// control characters.
struct StopTable {
    // 256 entries, so any byte cast to unsigned char indexes the table; the table is constexpr, so
    // it is filled at compile time.
    bool stop[256] = {};
    constexpr StopTable() {
        for (int c = 0; c < 0x20; ++c) stop[c] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StopTable string_stops;

}  // namespace

// Unsigned values above 2^53 may round, for example 2^53+1 gives 2^53. The return after the switch
// is reached only for a kind outside the enum.
double Number::as_double() const {
    switch (kind) {
    case Kind::Unsigned: return static_cast<double>(u);
    case Kind::Signed: return static_cast<double>(i);
    case Kind::Float: return f;
    }
    return f;
}

TextPosition position_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    TextPosition pos;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            line_start = i + 1;
        }
    }
    pos.column = offset - line_start;
    return pos;
}

std::string position_suffix(TextPosition position) {
    return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

std::string describe_literal(Literal literal) {
    switch (literal) {
    case Literal::Null: return "null";
    case Literal::True: return "boolean `true`";
    case Literal::False: return "boolean `false`";
    }
    return {};
}

std::string describe_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "string \"";
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        std::size_t len = text::utf8_sequence(text, i, cp);
        if (len == 0) {  // not reached with checked strings; keep the byte
            cp = static_cast<unsigned char>(text[i]);
            len = 1;
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case 0: out += "\\0"; break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                out += "\\u{";
                bool started = false;
                for (int shift = 4; shift >= 0; shift -= 4) {
                    unsigned d = (cp >> shift) & 0xF;
                    if (d != 0 || started || shift == 0) {
                        out.push_back(hex[d]);
                        started = true;
                    }
                }
                out += "}";
            } else {
                out.append(text.substr(i, len));
            }
        }
        i += len;
    }
    out += "\"";
    return out;
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: return "floating point `" + format_shortest(n.f) + "`";
    }
    return {};
}

// Leaves the cursor on the first non-blank byte. The byte is returned as 0–255, so -1 can only
// mean the end of the text.
int Scanner::peek_after_blanks() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
    }
    return -1;
}

// A wrong byte is reported just past itself, because the cursor has already moved over it. If the
// text runs out, the fault is eof_value at the end of the text.
bool Scanner::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return fail(msg::eof_value, pos_);
        char c = text_[pos_++];
        if (c != expected) return fail(msg::expected_ident, pos_);
    }
    return true;
}

// The default arm stands for 'f' and relies on the caller having seen 'n', 't' or 'f' first.
bool Scanner::parse_literal(Literal& out) {
    const int first = peek();
    eat();
    switch (first) {
    case 'n': out = Literal::Null; return parse_ident("ull");
    case 't': out = Literal::True; return parse_ident("rue");
    default: out = Literal::False; return parse_ident("alse");
    }
}

bool Scanner::parse_hex4(std::uint16_t& value) {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail(msg::eof_string, pos_);
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
        int h = hex_digit_value(text_[pos_++]);
        // hex_digit_value marks a non-hex byte with a negative result, and that byte is reported
        // just past itself.
        if (h < 0) return fail(msg::invalid_escape, pos_);
        value = static_cast<std::uint16_t>((value << 4) | h);
    }
    return true;
}

bool Scanner::parse_unicode_escape(std::string* out) {
    std::uint16_t n1;
    if (!parse_hex4(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(msg::lone_leading_surrogate, pos_);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        text::append_utf8(*out, n1);
        return true;
    }
    // A leading surrogate: the trailing one must follow as \uXXXX.
    for (char expected : {'\\', 'u'}) {
        if (at_end()) return fail(msg::eof_string, pos_);
        // Any byte other than the expected backslash or 'u' is reported just past itself.
        if (text_[pos_++] != expected) return fail(msg::unexpected_end_of_hex_escape, pos_);
    }
    std::uint16_t n2;
    if (!parse_hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(msg::lone_leading_surrogate, pos_);
    text::append_utf8(*out, 0x10000 + ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)));
    return true;
}

bool Scanner::parse_escape(std::string* out) {
    if (at_end()) return fail(msg::eof_string, pos_);
    char c = text_[pos_++];
    char decoded;
    switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u':
        if (out) return parse_unicode_escape(out);
        {
            std::uint16_t ignored;
            return parse_hex4(ignored);
        }
    default: return fail(msg::invalid_escape, pos_);
    }
    if (out) out->push_back(decoded);
    return true;
}

// Plain runs up to the next stop byte are appended in one piece, and escapes are decoded between
// runs; after each escape, `run` restarts just past it.
bool Scanner::parse_string(std::string* out) {
    if (out) out->clear();
    std::size_t run = pos_;
    const std::size_t n = text_.size();
    for (;;) {
        while (pos_ < n && !string_stops.stop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
        if (pos_ == n) return fail(msg::eof_string, n);
        char c = text_[pos_];
        if (c == '"') {
            if (out) out->append(text_.substr(run, pos_ - run));
            ++pos_;
            // UTF-8 is checked once, over the whole decoded string, so a bad sequence is reported
            // just past the closing quote rather than where it occurs. Only the decoding mode
            // checks it.
            if (out && !text::is_valid_utf8(*out)) return fail(msg::invalid_unicode_code_point, pos_);
            return true;
        }
        if (c == '\\') {
            if (out) out->append(text_.substr(run, pos_ - run));
            ++pos_;
            if (!parse_escape(out)) return false;
            run = pos_;
            continue;
        }
        ++pos_;
        // The fault offset lies just past the raw control byte.
        return fail(msg::control_character, pos_);
    }
}

bool Scanner::parse_number(Number& out) { return scan_number(&out); }

bool Scanner::skip_number() { return scan_number(nullptr); }

bool Scanner::scan_number(Number* out) {
    // The text ending inside a number is "EOF while parsing a value" where
    // the number is converted, "invalid number" where it is only checked.
    const std::string_view eof = out ? msg::eof_value : msg::invalid_number;
    // The grammar is an optional '-', an integer part without leading zeros, an optional fraction
    // and an optional exponent. int_start skips the sign, so integer conversion sees digits only.
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        eat();
    }
    if (at_end()) return fail(eof, pos_);
    const std::size_t int_start = pos_;
    char first = text_[pos_++];
    if (first == '0') {
        // "01" is refused, and the offset lies just past the second digit.
        if (is_digit(peek())) return fail(msg::invalid_number, peek_offset());
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek())) eat();
    } else {
        return fail(msg::invalid_number, pos_);
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (peek() == '.') {
        is_float = true;
        eat();
        // "1." at the end of the text is an EOF (or "invalid number" in grammar-only mode), and
        // "1.x" is an invalid number.
        if (!is_digit(peek())) return fail(at_end() ? eof : msg::invalid_number, peek_offset());
        while (is_digit(peek())) eat();
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        const std::size_t mantissa_end = pos_;
        eat();
        bool positive_exp = true;
        if (peek() == '+') {
            eat();
        } else if (peek() == '-') {
            positive_exp = false;
            eat();
        }
        if (at_end()) return fail(eof, pos_);
        char c = text_[pos_++];
        if (!is_digit(c)) return fail(msg::invalid_number, pos_);
        std::int64_t exp = c - '0';
        constexpr std::int64_t max_exp = std::numeric_limits<std::int32_t>::max();
        // Digits stop being added once the exponent passes 2^31-1. Because the value is at most
        // 2^31-1 before each step, exp*10+9 still fits in int64.
        while (exp <= max_exp && is_digit(peek())) {
            exp = exp * 10 + (text_[pos_] - '0');
            eat();
        }
        if (exp > max_exp) {
            // An exponent this long: infinity unless the value is zero or
            // the exponent negative, where the value is zero.
            if (out && positive_exp) {
                const std::string_view mantissa = text_.substr(int_start, mantissa_end - int_start);
                if (mantissa.find_first_of("123456789") != std::string_view::npos) {
                    return fail(msg::number_out_of_range, pos_);
                }
            }
            while (is_digit(peek())) eat();
            if (out) {
                out->kind = Number::Kind::Float;
                out->f = negative ? -0.0 : 0.0;
            }
            return true;
        }
    }
    // The grammar-only read stops here without range checks, so "1e400" passes skip_number but
    // fails parse_number.
    if (!out) return true;

    if (!is_float) {
        std::uint64_t value = 0;
        // from_chars fails past 18446744073709551615, and such integers fall through to the double
        // conversion below.
        auto r = std::from_chars(text_.data() + int_start, text_.data() + int_end, value);
        if (r.ec == std::errc()) {
            if (!negative) {
                out->kind = Number::Kind::Unsigned;
                out->u = value;
            } else if (value == 0) {
                out->kind = Number::Kind::Float;  // -0 has no integer form
                out->f = -0.0;
            } else if (value <= (std::uint64_t{1} << 63)) {
                out->kind = Number::Kind::Signed;
                // Magnitudes up to 2^63 fit int64 after unsigned negation. For example,
                // -9223372036854775808 wraps 0 - 2^63 to INT64_MIN.
                out->i = static_cast<std::int64_t>(0 - value);
            } else {
                out->kind = Number::Kind::Float;
                out->f = -static_cast<double>(value);
            }
            return true;
        }
    }

    // Nearest double; from_chars rounds correctly.
    double value = 0;
    // Here the text from `start` includes the '-', which from_chars accepts for doubles.
    auto r = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range either way: past the largest double (refused) or
        // below the smallest (a subnormal or zero, which strtod gives).
        std::string copy(text_.substr(start, pos_ - start));
        // strtod needs a NUL-terminated text, hence the copy. It returns infinity on overflow and
        // the subnormal or zero result on underflow.
        value = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(value)) return fail(msg::number_out_of_range, pos_);
    } else if (r.ec != std::errc() || std::isinf(value)) {
        return fail(msg::number_out_of_range, pos_);
    }
    out->kind = Number::Kind::Float;
    out->f = value;
    return true;
}

// The closing bracket is tested before the comma, so "]" ends the array at any point, but after a
// comma it is a trailing comma. A comma before the first element comes back as Item, and the value
// reader meets it at the cursor.
Scanner::Step Scanner::next_element(bool first) {
    int b = peek_after_blanks();
    if (b == ']') return Step::End;
    if (b == ',' && !first) {
        eat();
        b = peek_after_blanks();
        // A comma followed by the end of the text reports eof_value, not eof_list.
        if (b == -1) return fail(msg::eof_value, peek_offset()), Step::Fault;
        if (b == ']') return fail(msg::trailing_comma, peek_offset()), Step::Fault;
        return Step::Item;
    }
    if (b == -1) return fail(msg::eof_list, peek_offset()), Step::Fault;
    if (first) return Step::Item;
    return fail(msg::expected_list_comma_or_end, peek_offset()), Step::Fault;
}

// On Item the key's opening quote is already eaten, so the caller goes straight to parse_string. A
// non-quote byte where a key belongs, first or after a comma, gives key_must_be_a_string.
Scanner::Step Scanner::next_member(bool first) {
    int b = peek_after_blanks();
    if (b == '}') return Step::End;
    if (b == ',' && !first) {
        eat();
        b = peek_after_blanks();
        if (b == -1) return fail(msg::eof_value, peek_offset()), Step::Fault;
        if (b == '}') return fail(msg::trailing_comma, peek_offset()), Step::Fault;
    } else if (b == -1) {
        return fail(msg::eof_object, peek_offset()), Step::Fault;
    } else if (!first) {
        return fail(msg::expected_object_comma_or_end, peek_offset()), Step::Fault;
    }
    if (b != '"') return fail(msg::key_must_be_a_string, peek_offset()), Step::Fault;
    eat();
    return Step::Item;
}

bool Scanner::parse_colon() {
    int b = peek_after_blanks();
    if (b == -1) return fail(msg::eof_object, peek_offset());
    // The offset lies just past the byte that stands where the colon belongs.
    if (b != ':') return fail(msg::expected_colon, peek_offset());
    eat();
    return true;
}

}  // namespace norvex::json
