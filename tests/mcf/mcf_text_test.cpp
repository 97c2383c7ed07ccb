/*
 * Checks that reply_pieces splits reply text at every comma and keeps empty pieces, and that
 * reply_piece returns the piece at an index, or empty text past the last piece.
 */
#include <gtest/gtest.h>

#include <string>

#include "mcf/mcf_text.hpp"

namespace norvex {
namespace {

TEST(McfText, ReplyPiecesCountEmptyOnesAndMissingOnesAreEmpty) {
    EXPECT_EQ(reply_pieces("a,,b"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(reply_pieces(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(reply_pieces("x"), (std::vector<std::string_view>{"x"}));
    EXPECT_EQ(reply_pieces(",x,"), (std::vector<std::string_view>{"", "x", ""}));
    EXPECT_EQ(reply_piece("a,,b", 2), "b");
    EXPECT_EQ(reply_piece("a,,b", 1), "");
    EXPECT_EQ(reply_piece("a,,b", 3), "");
    EXPECT_EQ(reply_piece("", 0), "");
}

}  // namespace
}  // namespace norvex
