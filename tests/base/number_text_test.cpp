/*
 * Pins the number text module through value-to-text tables: format_two_decimals, format_shortest
 * and parse_number_text. The last test checks the same functions again on the inputs of an invoice
 * rate, so a change to either direction of conversion shows up in both places.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/number_text.hpp"

namespace norvex {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rounding works on the double as stored, not on its decimal spelling: 0.125 is an exact tie and
// keeps the even 2, while 2.675 sits just below its tie and gives 2.67. Large values are written
// in full, with no exponent, and -0.001 keeps its sign as "-0.00".
TEST(NumberText, TwoDecimalFormRoundsTheExactValueTiesToEven) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1500, "1500.00"},
        {0.125, "0.12"},   // exact tie, even digit kept
        {0.375, "0.38"},   // exact tie, rounds to even
        {2.675, "2.67"},   // held as slightly less than 2.675
        {-2.675, "-2.67"},
        {1.005, "1.00"},   // held as 1.00499999...
        {0.005, "0.01"},   // held as 0.00500000...01
        {1.135, "1.14"},
        {0.045, "0.04"},
        {-1.5, "-1.50"},
        {-0.001, "-0.00"},
        {2023.6, "2023.60"},
        {1e21, "1000000000000000000000.00"},
        {5e-324, "0.00"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_two_decimals(c.value), c.text) << c.text;
}
// Gives the fewest digits that read back to the same double, never with an exponent. 1e-7 becomes
// "0.0000001", and 5e-324 becomes 323 zeros after the point followed by a 5.
TEST(NumberText, ShortestFormIsPlainAndRoundTrips) {
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {2, "2"},
        {3.0, "3"},
        {2.5, "2.5"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {-2, "-2"},
        {0, "0"},
        {1e21, "1" + std::string(21, '0')},
        {1e-7, "0.0000001"},
        {123456789012345680.0, "123456789012345680"},
        // Large values: the shortest digits padded with zeros, not the exact
        // binary value (99999999999999991611392, 2534261076450968576).
        {1e23, "1" + std::string(23, '0')},
        {2534261076450968600.0, "2534261076450968600"},
        {-0.0, "-0"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {kInf, "inf"},
        {kNaN, "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.text;
}
// Only a whole literal is accepted: a space, a comma, a hex prefix, a doubled sign or an exponent
// without digits each give nullopt. Overflow gives an infinity and underflow gives zero. The words
// inf and infinity are read in any case and with either sign.
TEST(NumberText, NumberTextMustBeAWholeDecimalLiteral) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"18.00", 18.0},
        {"5", 5.0},
        {"5.", 5.0},
        {".5", 0.5},
        {"+1.5", 1.5},
        {"-2e3", -2000.0},
        {"1E+2", 100.0},
        {"2.5e-1", 0.25},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"0e999999999999999999999", 0.0},
        {"inf", kInf},
        {"-INF", -kInf},
        {"Infinity", kInf},
        {"+infinity", kInf},
        {"", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {"0x10", std::nullopt},
        {"infin", std::nullopt},
        {"nan(1)", std::nullopt},
        {"5%", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_number_text(c.text);
        // This is an ASSERT so that the test stops before *c.value is read when the row expects no
        // value but one was parsed.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
    // NaN is checked with isnan, because NaN never compares equal, not even to itself.
    for (const char* word : {"nan", "NaN", "-nan", "+NAN"}) {
        auto got = parse_number_text(word);
        ASSERT_TRUE(got.has_value()) << word;
        EXPECT_TRUE(std::isnan(*got)) << word;
    }
}
// Cases first written for the invoice checks' reading of a rate.
TEST(NumberText, InvoiceRateTextsAndForms) {
    const std::pair<const char*, std::optional<double>> numbers[] = {
        {"5", 5.0},       {"5.", 5.0},       {".5", 0.5},      {"+1.25", 1.25}, {"-2e3", -2000.0},
        {"1E-2", 0.01},   {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0.0}, {"inf", HUGE_VAL},
        {"-Infinity", -HUGE_VAL}, {"", std::nullopt},   {".", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt},
        {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"5e", std::nullopt}, {"e5", std::nullopt}, {"--5", std::nullopt},
        {"1.2.3", std::nullopt}, {"infinit", std::nullopt},
    };
    // Comparing the whole optionals checks presence and value in one step; NaN is kept out of the
    // table because it would fail that equality.
    for (auto [text, value] : numbers) EXPECT_EQ(parse_number_text(text), value) << text;
    auto nan = parse_number_text("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));

    const std::pair<double, const char*> forms[] = {
        {1500, "1500.00"}, {0.125, "0.12"}, {0.375, "0.38"}, {2.675, "2.67"}, {-3.5, "-3.50"}, {HUGE_VAL, "inf"},
    };
    for (auto [value, text] : forms) EXPECT_EQ(format_two_decimals(value), text) << value;

}

}  // namespace
}  // namespace norvex
