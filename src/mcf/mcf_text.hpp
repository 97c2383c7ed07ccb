// Text and number forms shared by the command sequences and the simulated MCF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {

// Piece `index` of `text` cut at every ','. Empty pieces count, a text
// without ',' is one piece, and a piece past the last is the empty text.
std::string_view reply_piece(std::string_view text, std::size_t index);
// Every piece of `text` cut at ',' (the empty text gives one empty piece).
std::vector<std::string_view> reply_pieces(std::string_view text);
// Piece `index` of an already cut reply as an owned text; empty past the last.
std::string piece_text(const std::vector<std::string_view>& pieces, std::size_t index);

// Removes the Unicode White_Space characters (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// from both ends of a UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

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

}  // namespace norvex
