#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/unicode_text.hpp"

namespace norvex {
namespace {

TEST(UnicodeText, CaseMapping) {
    struct Case {
        std::string in, upper, lower;
    } const cases[] = {
        {"03eb-6119", "03EB-6119", "03eb-6119"},
        {"\xC3\xA9\xC3\xBF\xC2\xB5", "\xC3\x89\xC5\xB8\xCE\x9C", "\xC3\xA9\xC3\xBF\xC2\xB5"},  // é ÿ µ
        {"\xC3\x9F", "SS", "\xC3\x9F"},                                                       // ß
        {"\xEF\xAC\x81", "FI", "\xEF\xAC\x81"},                                               // ligature fi
        {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                                                // İ
        {"\xC4\x81\xC4\x80", "\xC4\x80\xC4\x80", "\xC4\x81\xC4\x81"},                         // ā Ā
        {"\xCE\xA3\xCF\x83", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},                         // Σ σ
        {"\xD0\x96\xD0\xB6", "\xD0\x96\xD0\x96", "\xD0\xB6\xD0\xB6"},                         // Ж ж
        {"\xEF\xBD\x81\xEF\xBC\xA1", "\xEF\xBC\xA1\xEF\xBC\xA1", "\xEF\xBD\x81\xEF\xBD\x81"}, // fullwidth a A
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                         // Deseret
        {"\xE2\x84\xAA", "\xE2\x84\xAA", "k"},                                                // Kelvin sign
        {"\xE6\x97\xA5 1", "\xE6\x97\xA5 1", "\xE6\x97\xA5 1"},                               // no case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::to_upper(c.in), c.upper) << c.in;
        EXPECT_EQ(text::to_lower(c.in), c.lower) << c.in;
    }
}

TEST(UnicodeText, Utf8ValidityAndUtf16Conversion) {
    const std::pair<std::string, bool> texts[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\x80", false},
        {"\xFF", false},
    };
    for (const auto& [t, ok] : texts) {
        EXPECT_EQ(text::is_valid_utf8(t), ok) << t;
        const auto utf16 = text::utf8_to_utf16(t);
        EXPECT_EQ(utf16.has_value(), ok) << t;
        if (utf16) {
            EXPECT_EQ(text::utf16_to_utf8(*utf16), t);
        }
    }
    EXPECT_EQ(text::utf8_to_utf16("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
    EXPECT_FALSE(text::utf16_to_utf8(std::u16string(1, char16_t(0xD800))));
    EXPECT_FALSE(text::utf16_to_utf8(std::u16string{char16_t(0xDC00), u'a'}));
    EXPECT_FALSE(text::utf16_to_utf8(std::u16string{char16_t(0xD83D), u'a'}));
}

TEST(UnicodeText, TrimRemovesWhiteSpaceOnly) {
    EXPECT_EQ(text::trim(" \t\r\n\v\f\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"
                         "a b"
                         "\xE2\x80\x80\xE2\x80\xA9 "),
              "a b");
    // Zero-width space and the byte-order mark are not white space.
    EXPECT_EQ(text::trim("\xE2\x80\x8B" "a\xEF\xBB\xBF"), "\xE2\x80\x8B" "a\xEF\xBB\xBF");
    EXPECT_EQ(text::trim("   "), "");
}

// The characters that end or join lines, or act on a terminal, at either
// end of a text and beside the sequences they could be taken for.
TEST(UnicodeText, ControlCharacters) {
    const std::pair<std::string, bool> cases[] = {
        {"plain text", false},        {"a\tb", false},           {"", false},
        {"a\nb", true},               {"\r", true},               {std::string("a\0", 2), true},
        {"\x1f", true},               {"x\x7f", true},            {"\x0c", true},
        {"\v", true},                 {"\xC2\x80", true},         {"\xC2\x85x", true},
        {"\xC2\x9F", true},           {"\xC2\xA0", false},        {"\xC2\x7F", true},
        {"\xE2\x80\xA8", true},       {"a\xE2\x80\xA9", true},    {"\xE2\x80\xA7", false},
        {"\xE2\x80\xAA", false},      {"\xE2\x80\x8B", false},    {"caf\xC3\xA9", false},
        {"\xC2", false},              {"\xE2\x80", false},
    };
    for (const auto& [text, control] : cases) EXPECT_EQ(text::has_control(text), control) << text;
}

TEST(UnicodeText, TrimCases) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"  LINE ONE \r\n", "LINE ONE"},
        {"\t\v\fx\x0b", "x"},
        {"\xc2\xa0x\xe3\x80\x80", "x"},                  // U+00A0, U+3000
        {"\xc2\x85\xe2\x80\xa8x\xe2\x80\xaf\xe2\x81\x9f", "x"},  // U+0085, U+2028 / U+202F, U+205F
        {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is no white space
        {"\xe1\xa0\x8ex", "\xe1\xa0\x8ex"},              // nor U+180E
        {"a \xc2\xa0 b", "a \xc2\xa0 b"},
        {"   ", ""},
        {"", ""},
        {"x\xa0", "x\xa0"},                              // a stray byte is left alone
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(text::trim("\xc2\xa0 x y\xe3\x80\x80\n"), "x y");
    EXPECT_EQ(text::trim("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x") << "U+200B is not white space";
    // A valid white space sequence followed by a stray continuation byte is
    // not white space as a whole: the stray byte stays, and so does the space.
    EXPECT_EQ(text::trim("a\xC2\x85\x85"), "a\xC2\x85\x85");
}

TEST(UnicodeText, LossyUtf16ConversionReplacesWhatIsNotText) {
    EXPECT_EQ(text::utf8_to_utf16_lossy("a\xFF\xE2\x82"), std::u16string(u"a\uFFFD\uFFFD\uFFFD"));
    EXPECT_EQ(text::utf8_to_utf16_lossy("\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"\u00E9\U0001F600"));
    EXPECT_EQ(text::utf16_to_utf8_lossy(std::u16string{char16_t(0xD800), u'a'}), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(text::utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace norvex
