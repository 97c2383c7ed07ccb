/*
 * Splits MCF reply text at every comma, either fetching one piece by index without building a list
 * or cutting the whole text once into views that piece_text then reads by index. The views point
 * into the caller's text, which must outlive them.
 */
#include "mcf/mcf_text.hpp"

namespace norvex {

std::string_view reply_piece(std::string_view text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
    std::size_t end = text.find(',', start);
    // Example: in "a,,b" piece 1 is empty and piece 3 is the empty text.
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string piece_text(const std::vector<std::string_view>& pieces, std::size_t index) {
    return std::string(index < pieces.size() ? pieces[index] : std::string_view());
}

std::vector<std::string_view> reply_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace norvex
