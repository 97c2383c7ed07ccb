// The comma-separated pieces of the MCF's replies, shared by the command
// sequences and the simulated MCF.
#pragma once

#include <cstddef>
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

}  // namespace norvex
