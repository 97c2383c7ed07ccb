#include <gtest/gtest.h>

#include <string>

#include "invoice/content_reader.hpp"
#include "json/parse.hpp"

namespace norvex {
namespace {

std::string parse_outcome(std::string_view text) {
    auto result = parse_json(text);
    if (!result.ok()) return result.error().text();
    return "ok";
}

ParsedJson parse_ok(std::string_view text) {
    auto result = parse_json(text);
    if (!result.ok()) {
        ADD_FAILURE() << result.error().text() << "\ntext: " << text;
        return {};
    }
    return std::move(result).value();
}

// The outcome of reading an invoice from a parsed payload.
std::string content_outcome(std::string_view payload) {
    auto parsed = parse_json(payload);
    if (!parsed.ok()) return "parse: " + parsed.error().text();
    auto result = read_bill_input_content(parsed.value());
    if (!result.ok()) return result.error();
    return "ok";
}

TEST(JsonParse, KeepsMembersInOrderWithDuplicatesAndNumberKinds) {
    const std::string text = R"( {"b":1,"a":[true,false,null],"b":-2,"c":1.0,"d":"\u00e9\ud83d\ude00","e":{},)"
                             R"("f":18446744073709551615,"g":-9223372036854775808,"h":18446744073709551616,"i":-0} x)";
    ParsedJson v = parse_ok(text);
    EXPECT_EQ(v.begin, 1u);
    EXPECT_EQ(v.end, text.size() - 2);  // the trailing bytes are the caller's
    const auto* members = v.as_object();
    ASSERT_NE(members, nullptr);
    std::vector<std::string> keys;
    for (const auto& m : *members) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    const auto& m = *members;
    EXPECT_EQ(std::get<std::uint64_t>(m[0].value.value), 1u);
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
    EXPECT_EQ(parse_outcome(std::string(127, '[') + std::string(127, ']')), "ok");
    EXPECT_EQ(parse_outcome(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
    std::string objects = "{";
    for (int i = 1; i < 128; ++i) objects += R"("k":{)";
    EXPECT_EQ(parse_outcome(objects), "recursion limit exceeded at line 1 column " + std::to_string(objects.size()));
    // Far deeper input stops at the limit too, without exhausting the stack.
    EXPECT_EQ(parse_outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, OuterChecksStopTheParseWhereTheyRefuse) {
    JsonOuterChecks checks;
    std::vector<std::string> seen;
    checks.key = [&](std::string_view key) -> JsonOuterChecks::Verdict {
        seen.push_back("key " + std::string(key));
        if (key == "stop") return "refused key";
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
    EXPECT_EQ(text_of(R"({"a":1,"stop"  : broken)"), "refused key at line 1 column 15");
    EXPECT_EQ(text_of(R"(["bad" broken)"), "refused value at line 1 column 6");
    EXPECT_EQ(text_of(R"({"t":"bad","x":[)"), "refused value at line 1 column 10");
}

const std::string head = R"({"isf":"A","invoice_number":"1",)";

std::string array_form(std::size_t n) {
    const char* values[] = {"null", "null", "null", "null", "null", "null", "null", "null", "null", R"("I")", R"("N")",
                            "null", "null", "null", "null", "null", "null", "[]",   "[]",   "[]",   "null"};
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        out.append(values[i]);
    }
    out.push_back(']');
    return out;
}

TEST(BillInputContent, ReadsBothForms) {
    auto parsed = parse_ok(R"({"operator_id":"","isf":"I","invoice_number":"N","x":[{"deep":1}],)"
                           R"("products":[{"label":"L","tax":"B","price":12,"quantity":null},)"
                           R"(["M",null,"A",-1.5,2,null,"5%",null,null,null,null]],)"
                           R"("payments":[["E",100]],"supplementary_info":[{"lid":"1","content":"c"}]})");
    auto result = read_bill_input_content(parsed);
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& bill = result.value();
    EXPECT_EQ(bill.operator_id, "");
    EXPECT_FALSE(bill.operator_name);
    EXPECT_EQ(bill.isf, "I");
    ASSERT_EQ(bill.products.size(), 2u);
    EXPECT_EQ(bill.products[0].price, 12.0);
    EXPECT_FALSE(bill.products[0].quantity);
    EXPECT_EQ(bill.products[1], (ProductInput{"M", std::nullopt, "A", -1.5, 2.0, std::nullopt, "5%", std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(bill.payments, (std::vector<PaymentInput>{{"E", 100.0}}));
    EXPECT_EQ(bill.supplementary_info, (std::vector<AdditionalInfoEntryInput>{{"1", "c"}}));

    auto from_array = read_bill_input_content(parse_ok(array_form(19)));
    ASSERT_TRUE(from_array.ok()) << from_array.error();
    EXPECT_EQ(from_array->invoice_number, "N");
    EXPECT_EQ(content_outcome(array_form(20)), "ok");
}

TEST(BillInputContent, MappingFaultsWithoutPositionOrPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"null", "invalid type: null, expected struct BillInput"},
        {"5", "invalid type: integer `5`, expected struct BillInput"},
        {"{}", "missing field `isf`"},
        {R"({"operator_id":null})", "missing field `isf`"},
        {R"({"isf":"A"})", "missing field `invoice_number`"},
        {R"({"ISF":"A","isf ":"A"})", "missing field `isf`"},
        {R"({"isf":5})", "invalid type: integer `5`, expected a string"},
        {R"({"isf":1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"isf":null})", "invalid type: null, expected a string"},
        {R"({"isf":"A","isf":"B"})", "duplicate field `isf`"},
        {R"({"client_ifu":null,"client_ifu":null})", "duplicate field `client_ifu`"},
        {head + R"("products":{}})", "invalid type: map, expected a sequence"},
        {head + R"("products":[{}],"payments":[]})", "missing field `label`"},
        {head + R"("products":[5],"payments":[]})", "invalid type: integer `5`, expected struct ProductInput"},
        {head + R"("products":[{"label":"x","tax":"A","price":"12"}],"payments":[]})",
         "invalid type: string \"12\", expected f64"},
        {head + R"("products":[{"specific_tax_rate":5}],"payments":[]})",
         "invalid type: integer `5`, expected a string"},
        {head + R"("products":[],"payments":[],"supplementary_info":null})", "invalid type: null, expected a sequence"},
        {head + R"("products":[],"payments":[true]})", "invalid type: boolean `true`, expected struct PaymentInput"},
        {"[]", "invalid length 0, expected struct BillInput with 20 elements"},
        {array_form(18), "invalid length 18, expected struct BillInput with 20 elements"},
        {array_form(21), "invalid length 21, expected 20 elements in sequence"},
        {"[null,null,null,null,null,null,null,null,null,null]", "invalid type: null, expected a string"},
        {head + R"("products":[["a",null,"b",1,null,null,null,null,null,null]],"payments":[]})",
         "invalid length 10, expected struct ProductInput with 11 elements"},
        {head + R"("products":[["a",null,"b",1,null,null,null,null,null,null,null,null]],"payments":[]})",
         "invalid length 12, expected 11 elements in sequence"},
        {head + R"("products":[],"payments":[["E",1,2]]})", "invalid length 3, expected 2 elements in sequence"},
        // The first fault in reading order wins.
        {head + R"("products":[["a",null,5,1,null,null,null,null,null,null,null,null]],"payments":[]})",
         "invalid type: integer `5`, expected a string"},
        // Faults of the text come first, wherever they are.
        {R"({"isf":5,"x":[1e400]})", "parse: number out of range at line 1 column 19"},
        {R"({"isf":5,"x":"\udc00"})", "parse: lone leading surrogate in hex escape at line 1 column 20"},
    };
    for (const auto& [payload, expected] : cases) EXPECT_EQ(content_outcome(payload), expected) << payload;
}

}  // namespace
}  // namespace norvex
