// Numbers as text: the one reading of a decimal literal and the two printed
// forms (two decimals, shortest round trip) that the device, the invoice
// checks and the JSON readers' messages use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvex {

// Reads a number only when the whole text is a decimal literal: optional sign,
// digits with at most one '.', at least one digit, optional exponent; or the
// words inf, infinity, nan in any case after an optional sign. No blanks.
// Too large a literal gives an infinity.
std::optional<double> parse_number_text(std::string_view text);

// The nearest multiple of 0.01 to the exact value of `value`, ties to the even
// last digit, with exactly two decimals ("2.67" for 2.675). Infinities and
// NaN print as inf, -inf and NaN.
std::string format_two_decimals(double value);

// The shortest text that reads back as `value`, in plain notation with no
// exponent ("1" + 21 zeros for 1e21, "0.0000001" for 1e-7, "3" for 3.0).
std::string format_shortest(double value);

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace norvex
