/*
 * Checks parse_json. It builds a ParsedJson tree whose value is a variant: unsigned or signed
 * 64-bit integer, double, string, array, or an object stored as an ordered member list that keeps
 * duplicate keys. Each value records its byte offsets, and each member records key_end. Faults
 * come with a line and a column. Nesting is limited to 128 levels. An optional JsonOuterChecks
 * lets a caller refuse outermost keys or values, which stops the parse at that point.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/parse.hpp"
#include "json/parse_support.hpp"

namespace norvex {
namespace {

// The fault text on failure, otherwise "ok".
std::string parse_outcome(std::string_view text) {
    auto result = parse_json(text);
    if (!result.ok()) return result.error().text();
    return "ok";
}

using testing::parse_ok;

// Members keep their text order, duplicates included. Non-negative integers become uint64 and
// negative ones int64. Anything beyond those ranges, or written with a fraction such as 1.0, or
// -0, becomes a double.
TEST(JsonParse, KeepsMembersInOrderWithDuplicatesAndNumberKinds) {
    const std::string text = R"( {"b":1,"a":[true,false,null],"b":-2,"c":1.0,"d":"\u00e9\ud83d\ude00","e":{},)"
                             R"("f":18446744073709551615,"g":-9223372036854775808,"h":18446744073709551616,"i":-0} x)";
    ParsedJson v = parse_ok(text);
    EXPECT_EQ(v.begin, 1u);
    // end is one past the closing brace. The blank and the "x" after it are not examined.
    EXPECT_EQ(v.end, text.size() - 2);  // the trailing bytes are the caller's
    const auto* members = v.as_object();
    ASSERT_NE(members, nullptr);
    std::vector<std::string> keys;
    for (const auto& m : *members) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    const auto& m = *members;
    EXPECT_EQ(std::get<std::uint64_t>(m[0].value.value), 1u);
    // In " {"b":1", key_end 5 is one past the key's closing quote, and the value spans bytes [6,
    // 7).
    EXPECT_EQ(m[0].key_end, 5u);
    EXPECT_EQ(m[0].value.begin, 6u);
    EXPECT_EQ(m[0].value.end, 7u);
    ASSERT_NE(m[1].value.as_array(), nullptr);
    EXPECT_EQ(m[1].value.as_array()->size(), 3u);
    EXPECT_TRUE((*m[1].value.as_array())[2].is_null());
    EXPECT_EQ(std::get<std::int64_t>(m[2].value.value), -2);
    EXPECT_EQ(std::get<double>(m[3].value.value), 1.0);
    EXPECT_EQ(*m[4].value.as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_TRUE(m[5].value.as_object()->empty());
    EXPECT_EQ(std::get<std::uint64_t>(m[6].value.value), 18446744073709551615u);
    EXPECT_EQ(std::get<std::int64_t>(m[7].value.value), INT64_MIN);
    EXPECT_EQ(std::get<double>(m[8].value.value), 18446744073709551616.0);
    EXPECT_EQ(describe_json_value(m[9].value), "floating point `-0`");
}

TEST(JsonParse, SyntaxFaultsWithPosition) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"[nul", "EOF while parsing a value at line 1 column 4"},
        {R"(["a)", "EOF while parsing a string at line 1 column 3"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"[-]", "invalid number at line 1 column 3"},
        {"[1e", "EOF while parsing a value at line 1 column 3"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {"{\"x\":[1,\n1e999999]}", "number out of range at line 2 column 8"},
        {R"(["\x"])", "invalid escape at line 1 column 4"},
        {R"(["\uDC00"])", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"(["\uD800"])", "unexpected end of hex escape at line 1 column 9"},
        {R"(["\uD800\uD800"])", "lone leading surrogate in hex escape at line 1 column 14"},
        {"[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
        {"[\"\x1f\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_outcome(text), expected) << "text: " << text;
}

TEST(JsonParse, RecursionLimitAt128Levels) {
    // 127 levels parse. The 128th opening bracket is refused, and the column is that bracket's
    // position.
    EXPECT_EQ(parse_outcome(std::string(127, '[') + std::string(127, ']')), "ok");
    EXPECT_EQ(parse_outcome(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
    std::string objects = "{";
    // The outer brace plus 127 `"k":{` make 128 opening braces. The fault falls on the last byte,
    // so its column is the text's length.
    for (int i = 1; i < 128; ++i) objects += R"("k":{)";
    EXPECT_EQ(parse_outcome(objects), "recursion limit exceeded at line 1 column " + std::to_string(objects.size()));
    // Far deeper input stops at the limit too, without exhausting the stack.
    EXPECT_EQ(parse_outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

// The key callback sees only the outermost object's keys, so the nested "stop" under "a" is never
// passed to it. The item callback runs after each outermost value is read, with a null key for
// array elements. A non-empty Verdict ends the parse right there, so the broken text after a
// refusal is never reported.
TEST(JsonParse, OuterChecksStopTheParseWhereTheyRefuse) {
    JsonOuterChecks checks;
    std::vector<std::string> seen;
    checks.key = [&](std::string_view key) -> JsonOuterChecks::Verdict {
        seen.push_back("key " + std::string(key));
        if (key == "stop") return "refused key";
        // An empty Verdict accepts the key or value.
        return {};
    };
    checks.item = [&](const std::string* key, const ParsedJson& value) -> JsonOuterChecks::Verdict {
        seen.push_back(key ? "member " + *key : "element");
        if (value.as_string() && *value.as_string() == "bad") return "refused value";
        return {};
    };
    auto text_of = [&](std::string_view text) {
        auto r = parse_json(text, &checks);
        return r.ok() ? std::string("ok") : r.error().text();
    };
    EXPECT_EQ(text_of(R"({"a":{"stop":1},"b":[2]})"), "ok");
    EXPECT_EQ(seen, (std::vector<std::string>{"key a", "member a", "key b", "member b"}));
    // The key is refused at column 15, past the blanks after it and before the colon, so the
    // broken value is never read.
    EXPECT_EQ(text_of(R"({"a":1,"stop"  : broken)"), "refused key at line 1 column 15");
    // The value is refused at its closing quote, column 6, before the parser looks for a comma.
    EXPECT_EQ(text_of(R"(["bad" broken)"), "refused value at line 1 column 6");
    EXPECT_EQ(text_of(R"({"t":"bad","x":[)"), "refused value at line 1 column 10");
}

}  // namespace
}  // namespace norvex
