/*
 * Checks read_bill_input_json, which turns a request body into a BillInput or a ReadFault. A
 * ReadFault carries a class, a message, a path to the offending value, and a line and column. Most
 * tests compare whole fault texts through outcome, so each expected string fixes the class, the
 * path, the message and the position together. The cases cover the object form and the positional
 * array form, the skipping of unlisted keys at any depth, syntax faults, mapping faults, rounding
 * of numbers to doubles, and how ReadFault::text lays out a path.
 */
#include <gtest/gtest.h>

#include <string>

#include "invoice/body_reader.hpp"

namespace norvex {
namespace {

// The outcome as a client sees it: the class, then the text form.
std::string outcome(std::string_view body) {
    auto result = read_bill_input_json(body);
    if (result.ok()) return "ok";
    const auto& f = result.error();
    // Only the Syntax class gets "syntax: ", and any other class is shown as "data: ". text()
    // already holds the path prefix and the position, so an expected string spells out the whole
    // fault.
    return (f.cls == ReadFault::Class::Syntax ? "syntax: " : "data: ") + f.text();
}

// On a fault this records a non-fatal failure and returns a default BillInput. The calling test
// keeps running, and its later checks compare against default values.
BillInput read_ok(std::string_view body) {
    auto result = read_bill_input_json(body);
    if (!result.ok()) {
        ADD_FAILURE() << "unexpected fault: " << result.error().text() << "\nbody: " << body;
        return {};
    }
    return std::move(result).value();
}

// One body and the exact string that outcome must produce for it.
struct Case {
    std::string body;
    std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
    // EXPECT rather than ASSERT, so every case in the list runs even after an earlier one fails,
    // and each failure prints its body.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.expected) << "body: " << c.body;
}

// An object opened with the two required string members and a trailing comma. Cases append the
// remaining members and the closing brace. Columns in the cases count from the start of head, so
// `head + "products":[` ends at column 32 + 12 = 44.
const std::string head = R"({"isf":"A","invoice_number":"1",)";  // 32 bytes

// A complete invoice in the array form, `n` values long (n <= 20).
std::string array_form(std::size_t n, std::string_view extra = "") {
    // Elements 9 and 10 fill the two required strings and elements 17 to 19 are empty lists. The
    // rest are null, so they leave optionals absent. Without extra, array_form(20) is 93 bytes: 72
    // bytes of values, 19 commas and two brackets.
    const char* values[] = {"null", "null", "null", "null", "null", "null", "null", "null", "null", R"("I")",
                            R"("N")", "null", "null", "null", "null", "null", "null", "[]", "[]", "[]"};
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ",";
        out += values[i];
    }
    // extra goes before the closing bracket, so a case can put bytes inside the list after the
    // last value. For example ",]" gives a trailing comma.
    out += extra;
    out += "]";
    return out;
}

// A body with strings, escapes, numbers, nulls, both product forms, both payment forms and
// unlisted members. One unlisted key, "extra", appears twice. Bytes after the closing brace of the
// object are left unread.
TEST(BodyReader, ReadsTheObjectForm) {
    BillInput bill = read_ok(R"({
        "operator_id": "", "client_ifu": "    ", "client_type": null,
        "isf": "ISF-\u00e9\ud83d\ude00\n", "invoice_number": "F\/1",
        "products": [
            {"label": "Pain", "tax": "B", "price": 12, "quantity": 1.5e1, "specific_tax_rate": "5%",
             "original_price": null, "unknown": {"deep": [1, 2, {"x": null}]}},
            ["Lait", "c1", "A", -0.25, null, "T", null, 3, "d", 1e2, "e"]
        ],
        "payments": [{"mode": "E", "amount": 100}, ["V", 2]],
        "supplementary_info": [{"lid": "L1"}, {"lid": "L2", "content": "x"}],
        "extra": [true, false, null, "s", -1.5e-3, {}], "extra": 1
    } trailing bytes are not examined)");
    // A present empty string stays present and is not turned into an absent value. The blank
    // client_ifu below is kept as it is, not trimmed.
    EXPECT_EQ(bill.operator_id, "");
    // No operator_name key was sent, so it stays absent, the same as the null client_type.
    EXPECT_FALSE(bill.operator_name);
    EXPECT_FALSE(bill.client_type);
    EXPECT_EQ(bill.client_ifu, "    ");
    EXPECT_EQ(bill.isf, "ISF-\xc3\xa9\xf0\x9f\x98\x80\n");
    // The escape \/ decodes to a plain slash.
    EXPECT_EQ(bill.invoice_number, "F/1");
    ASSERT_EQ(bill.products.size(), 2u);
    const auto& p0 = bill.products[0];
    EXPECT_EQ(p0.label, "Pain");
    EXPECT_EQ(p0.tax, "B");
    EXPECT_EQ(p0.price, 12.0);
    // 1.5e1 is read as 15, and the integer 12 above as 12.0.
    EXPECT_EQ(p0.quantity, 15.0);
    EXPECT_EQ(p0.specific_tax_rate, "5%");
    EXPECT_FALSE(p0.original_price);
    EXPECT_FALSE(p0.internal_code);
    // The eleven-value array product fills the members in the same order as this aggregate
    // initialiser. For example 1e2 lands in the tenth member as 100.
    const ProductInput p1{"Lait", "c1", "A", -0.25, std::nullopt, "T", std::nullopt, 3.0, "d", 100.0, "e"};
    EXPECT_EQ(bill.products[1], p1);
    ASSERT_EQ(bill.payments.size(), 2u);
    // An object payment and a two-element array payment read to the same kind of record.
    EXPECT_EQ(bill.payments[0], (PaymentInput{"E", 100.0}));
    EXPECT_EQ(bill.payments[1], (PaymentInput{"V", 2.0}));
    ASSERT_EQ(bill.supplementary_info.size(), 2u);
    // content may be missing from an entry, and only lid is required there.
    EXPECT_EQ(bill.supplementary_info[0], (AdditionalInfoEntryInput{"L1", std::nullopt}));
    EXPECT_EQ(bill.supplementary_info[1], (AdditionalInfoEntryInput{"L2", "x"}));
}

// Both a missing key and an explicit null leave an optional string absent. products and payments
// must be present, but empty lists satisfy them. supplementary_info may be left out, yet
// MappingFaults shows that a null there is refused.
TEST(BodyReader, MissingKeysAndNullsLeaveOptionalsAbsent) {
    BillInput bill = read_ok(head + R"("products":[],"payments":[],"client_ifu":null})");
    EXPECT_FALSE(bill.client_ifu);
    EXPECT_FALSE(bill.operator_id);
    EXPECT_TRUE(bill.products.empty());
    EXPECT_TRUE(bill.supplementary_info.empty());
}

// The array form may stop after 19 values. The twentieth value is then taken as an empty list.
TEST(BodyReader, ArrayFormOfNineteenValuesIsComplete) {
    BillInput bill = read_ok(array_form(19));
    EXPECT_EQ(bill.isf, "I");
    EXPECT_EQ(bill.invoice_number, "N");
    EXPECT_FALSE(bill.operator_id);
    EXPECT_TRUE(bill.supplementary_info.empty());
    // Sending the twentieth value as [] gives a bill equal to the 19-value one.
    EXPECT_EQ(read_ok(array_form(20)), bill);
}

// 100000 levels of nesting under an unlisted key are skipped. parse_json refuses anything past 128
// levels (see parse_test), but this reader does not.
TEST(BodyReader, SkipsDeeplyNestedUnlistedValuesWithoutRecursion) {
    const std::size_t depth = 100000;
    // head.substr(1) drops head's opening brace, so the required members follow the deep value
    // inside the same object.
    std::string body = R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "," + head.substr(1) +
                       R"("products":[],"payments":[]})";
    EXPECT_EQ(read_ok(body).isf, "A");

    std::string objects = R"({"deep":)";
    for (std::size_t i = 0; i < depth; ++i) objects += R"({"k":)";
    objects += "0" + std::string(depth, '}') + "}";
    // The only listed key is missing, and that is reported at the final closing brace, whose
    // column is the length of the body.
    EXPECT_EQ(outcome(objects), "data: missing field `isf` at line 1 column " + std::to_string(objects.size()));

    // Unclosed: the fault names the unlisted key.
    EXPECT_EQ(outcome(R"({"deep":)" + std::string(depth, '[')),
              "syntax: deep: EOF while parsing a list at line 1 column " + std::to_string(8 + depth));
}

// Syntax faults. The column is the 1-based position of the byte where reading stopped, and 0 for
// an empty body. An end-of-input fault points at the last byte, so `{"isf"` reports column 6. A
// byte-order mark is refused as a value. A fault while reading a listed field's value carries that
// field's path, but a fault in the object's own punctuation carries the enclosing path. A
// top-level object has no enclosing path.
TEST(BodyReader, TextFaults) {
    // In a number the fault falls on the first byte that cannot continue it. In "01" that is the 1
    // at column 55, and in "1.e3" it is the e at column 56. Skipped values are checked only for
    // grammar: lone surrogates, invalid UTF-8 and 1e999999 pass under an unlisted key. After the
    // twentieth array value, a comma followed by anything but a bracket is "trailing characters"
    // at column 94.
    run_cases({
        {"", "syntax: EOF while parsing a value at line 1 column 0"},
        {"  ", "syntax: EOF while parsing a value at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "syntax: expected value at line 1 column 1"},
        {"x", "syntax: expected value at line 1 column 1"},
        {"{", "syntax: EOF while parsing an object at line 1 column 1"},
        {R"({5:1})", "syntax: key must be a string at line 1 column 2"},
        {R"({,})", "syntax: key must be a string at line 1 column 2"},
        {R"({"isf")", "syntax: EOF while parsing an object at line 1 column 6"},
        {R"({"isf" 5})", "syntax: expected `:` at line 1 column 8"},
        {R"({"isf":)", "syntax: isf: EOF while parsing a value at line 1 column 7"},
        {R"({"isf":})", "syntax: isf: expected value at line 1 column 8"},
        {R"({"isf":+1})", "syntax: isf: expected value at line 1 column 8"},
        {R"({"isf":"A")", "syntax: EOF while parsing an object at line 1 column 10"},
        {R"({"isf":"A",)", "syntax: EOF while parsing a value at line 1 column 11"},
        {R"({"isf":"A",})", "syntax: trailing comma at line 1 column 12"},
        {R"({"isf":"A" "x":1})", "syntax: expected `,` or `}` at line 1 column 12"},
        {R"({"isf":"A)", "syntax: isf: EOF while parsing a string at line 1 column 9"},
        {R"({"isf":tru})", "syntax: isf: expected ident at line 1 column 11"},
        {R"({"isf":nul)", "syntax: isf: EOF while parsing a value at line 1 column 10"},
        {R"({"isf":nulL})", "syntax: isf: expected ident at line 1 column 11"},
        // Strings: escapes, surrogates, UTF-8, raw control bytes.
        {R"({"isf":"\x"})", "syntax: isf: invalid escape at line 1 column 10"},
        {R"({"isf":"\u12G4"})", "syntax: isf: invalid escape at line 1 column 13"},
        {R"({"isf":"\u12)", "syntax: isf: EOF while parsing a string at line 1 column 12"},
        {R"({"isf":"\uDC00"})", "syntax: isf: lone leading surrogate in hex escape at line 1 column 14"},
        {R"({"isf":"\uD800\u0041"})", "syntax: isf: lone leading surrogate in hex escape at line 1 column 20"},
        {R"({"isf":"\uD800x"})", "syntax: isf: unexpected end of hex escape at line 1 column 15"},
        {R"({"isf":"\uD800\n"})", "syntax: isf: unexpected end of hex escape at line 1 column 16"},
        {R"({"isf":"\uD800)", "syntax: isf: EOF while parsing a string at line 1 column 14"},
        {"{\"isf\":\"\xff\"}", "syntax: isf: invalid unicode code point at line 1 column 10"},
        {"{\"isf\":\"\xc0\xaf\"}", "syntax: isf: invalid unicode code point at line 1 column 11"},
        {"{\"isf\":\"\xed\xa0\x80\"}", "syntax: isf: invalid unicode code point at line 1 column 12"},
        {"{\"isf\":\"a\tb\"}",
         "syntax: isf: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        // A fault inside a key: the object's path and an unnamed segment.
        {"{\"is\\x\":1}", "syntax: invalid escape at line 1 column 6"},
        {head + R"("products":[{"lab\el":1}]})", "syntax: products[0].?: invalid escape at line 1 column 51"},
        // Numbers read for a field.
        {head + R"("products":[{"price":01}]})", "syntax: products[0].price: invalid number at line 1 column 55"},
        {head + R"("products":[{"price":1.e3}]})",
         "syntax: products[0].price: invalid number at line 1 column 56"},
        {head + R"("products":[{"price":-x}]})", "syntax: products[0].price: invalid number at line 1 column 55"},
        {head + R"("products":[{"price":1e400}]})",
         "syntax: products[0].price: number out of range at line 1 column 58"},
        {head + R"("products":[{"price":-1e99999999999}]})",
         "syntax: products[0].price: number out of range at line 1 column 66"},
        {head + R"("products":[{"price":1.)", "syntax: products[0].price: EOF while parsing a value at line 1 column 55"},
        // Lists: looking for the next element carries the list's path.
        {head + R"("products":[)", "syntax: products: EOF while parsing a list at line 1 column 44"},
        {head + R"("products":[],"payments":[["E",1], )", "syntax: payments: EOF while parsing a value at line 1 column 67"},
        {head + R"("products":[],"payments":[["E",1],])", "syntax: payments: trailing comma at line 1 column 67"},
        {head + R"("products":[],"payments":[["E",1] [])", "syntax: payments: expected `,` or `]` at line 1 column 67"},
        {head + R"("products":[,])", "syntax: products[0]: expected value at line 1 column 45"},
        // A missing comma between members of the first line.
        {head + R"("products":[{"label":"x" "tax":"A"}]})",
         "syntax: products[0].?: expected `,` or `}` at line 1 column 58"},
        // Broken values under unlisted keys carry that key.
        {R"({"x":[1,}]})", "syntax: x: expected value at line 1 column 9"},
        {R"({"x":[1,]})", "syntax: x: trailing comma at line 1 column 9"},
        {R"({"x":{"a":1,}})", "syntax: x: trailing comma at line 1 column 13"},
        {R"({"x":{"a":1,)", "syntax: x: EOF while parsing a value at line 1 column 12"},
        {R"({"x":{"a" 1}})", "syntax: x: expected `:` at line 1 column 11"},
        {R"({"x":{"a")", "syntax: x: EOF while parsing an object at line 1 column 9"},
        {R"({"x":{1:2}})", "syntax: x: key must be a string at line 1 column 7"},
        {R"({"x":[1 2]})", "syntax: x: expected `,` or `]` at line 1 column 9"},
        {R"({"x":{"a":1 "b":2}})", "syntax: x: expected `,` or `}` at line 1 column 13"},
        {R"({"x":{)", "syntax: x: EOF while parsing an object at line 1 column 6"},
        {R"({"x":[)", "syntax: x: EOF while parsing a list at line 1 column 6"},
        {R"({"x":01})", "syntax: x: invalid number at line 1 column 7"},
        {R"({"x":1.})", "syntax: x: invalid number at line 1 column 8"},
        {R"({"x":1e+})", "syntax: x: invalid number at line 1 column 9"},
        {R"({"x":-)", "syntax: x: invalid number at line 1 column 6"},
        {R"({"x":"\q"})", "syntax: x: invalid escape at line 1 column 8"},
        {R"({"x":falsy})", "syntax: x: expected ident at line 1 column 10"},
        {"{\"x\":\"\x01\"}", "syntax: x: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        // Skipped values are checked for grammar only.
        {"{\"x\":[\"\\uDC00\",\"\\ud800\",1e999999,\"\xff\"],\"isf\":\"A\"}", "data: missing field `invoice_number` at line 1 column 48"},
        // The array form.
        {array_form(20, ",[]"), "syntax: trailing characters at line 1 column 94"},
        {array_form(20, ",]"), "syntax: trailing comma at line 1 column 94"},
        {array_form(20, " []"), "syntax: trailing characters at line 1 column 94"},
        {array_form(19, ",]"), "syntax: trailing comma at line 1 column 91"},
        {array_form(19).substr(0, 30), "syntax: EOF while parsing a list at line 1 column 30"},
        {R"(["a" "b"])", "syntax: expected `,` or `]` at line 1 column 6"},
    });
}

TEST(BodyReader, MappingFaults) {
    run_cases({
        {"{}", "data: missing field `isf` at line 1 column 2"},
        {"{\n}", "data: missing field `isf` at line 2 column 1"},
        {R"({"operator_id":null})", "data: missing field `isf` at line 1 column 20"},
        {R"({"isf":"A"})", "data: missing field `invoice_number` at line 1 column 11"},
        {head + R"("payments":[]})", "data: missing field `products` at line 1 column 46"},
        {R"({"ISF":"A","isf ":"B"})", "data: missing field `isf` at line 1 column 22"},
        // Wrong kinds: shown value, expecting text, point after a scalar or
        // before an opening bracket.
        {R"({"isf": 5})", "data: isf: invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"isf": 1.5})", "data: isf: invalid type: floating point `1.5`, expected a string at line 1 column 11"},
        {R"({"isf":null})", "data: isf: invalid type: null, expected a string at line 1 column 11"},
        {R"({"isf":true})", "data: isf: invalid type: boolean `true`, expected a string at line 1 column 11"},
        {R"({"isf":false})", "data: isf: invalid type: boolean `false`, expected a string at line 1 column 12"},
        {R"({"isf": [1]})", "data: isf: invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"isf":{}})", "data: isf: invalid type: map, expected a string at line 1 column 7"},
        {"{\r\n\"isf\": 5}", "data: isf: invalid type: integer `5`, expected a string at line 2 column 8"},
        {head + R"("products":{})", "data: products: invalid type: map, expected a sequence at line 1 column 43"},
        {head + R"("products":[{}],"payments":[]})", "data: products[0]: missing field `label` at line 1 column 46"},
        {head + R"("products":[5]})",
         "data: products[0]: invalid type: integer `5`, expected struct ProductInput at line 1 column 45"},
        {head + R"("products":[{"label":"x","tax":"A","price":"12"}]})",
         "data: products[0].price: invalid type: string \"12\", expected f64 at line 1 column 79"},
        {head + R"("products":[{"specific_tax_rate":5}]})",
         "data: products[0].specific_tax_rate: invalid type: integer `5`, expected a string at line 1 column 66"},
        {head + R"("products":[{"label":"x","tax":"A"}]})", "data: products[0]: missing field `price` at line 1 column 67"},
        {head + R"("products":[],"payments":[{"amount":1}]})",
         "data: payments[0]: missing field `mode` at line 1 column 70"},
        {head + R"("products":[],"payments":[["E"]]})",
         "data: payments[0]: invalid length 1, expected struct PaymentInput with 2 elements at line 1 column 63"},
        {head + R"("products":[],"payments":[],"supplementary_info":null})",
         "data: supplementary_info: invalid type: null, expected a sequence at line 1 column 85"},
        {head + R"("products":[],"payments":[],"supplementary_info":[{"content":"c"}]})",
         "data: supplementary_info[0]: missing field `lid` at line 1 column 97"},
        {head + R"("products":[],"payments":[],"supplementary_info":[[null,null]]})",
         "data: supplementary_info[0][0]: invalid type: null, expected a string at line 1 column 87"},
        {"5", "data: invalid type: integer `5`, expected struct BillInput at line 1 column 1"},
        {R"("x")", "data: invalid type: string \"x\", expected struct BillInput at line 1 column 3"},
        // Duplicates are refused before the value is read.
        {R"({"isf":"A","isf":"B"})", "data: duplicate field `isf` at line 1 column 16"},
        {R"({"isf":"A","isf"  :"B"})", "data: duplicate field `isf` at line 1 column 18"},
        {R"({"isf":"A","isf")", "data: duplicate field `isf` at line 1 column 16"},
        {R"({"client_ifu":null,"client_ifu":"x"})", "data: duplicate field `client_ifu` at line 1 column 31"},
        {head + R"("products":[{"label":"x","label":)", "data: products[0]: duplicate field `label` at line 1 column 64"},
        // The array form.
        {"[]", "data: invalid length 0, expected struct BillInput with 20 elements at line 1 column 2"},
        {array_form(18), "data: invalid length 18, expected struct BillInput with 20 elements at line 1 column 87"},
        {"[null,null,null,null,null,null,null,null,null,null]",
         "data: [9]: invalid type: null, expected a string at line 1 column 50"},
        {head + R"("products":[["a",null,"b",1,null,null,null,null,null,null]]})",
         "data: products[0]: invalid length 10, expected struct ProductInput with 11 elements at line 1 column 90"},
        // Shown values.
        {head + R"("products":[{"price":"a\"b\\c\td\n\r\u0001\u0000\u007f\u0085\u00e9"}]})",
         "data: products[0].price: invalid type: string \"a\\\"b\\\\c\\td\\n\\r\\u{1}\\0\\u{7f}\\u{85}\xc3\xa9\", expected f64 "
         "at line 1 column 99"},
        {R"({"isf":-5})", "data: isf: invalid type: integer `-5`, expected a string at line 1 column 9"},
        {R"({"isf":-0})", "data: isf: invalid type: floating point `-0`, expected a string at line 1 column 9"},
        {R"({"isf":2.50})", "data: isf: invalid type: floating point `2.5`, expected a string at line 1 column 11"},
        {R"({"isf":1e21})", "data: isf: invalid type: floating point `1000000000000000000000`, expected a string at line 1 column 11"},
        {R"({"isf":1E-7})", "data: isf: invalid type: floating point `0.0000001`, expected a string at line 1 column 11"},
        {R"({"isf":18446744073709551615})",
         "data: isf: invalid type: integer `18446744073709551615`, expected a string at line 1 column 27"},
        {R"({"isf":18446744073709551616})",
         "data: isf: invalid type: floating point `18446744073709552000`, expected a string at line 1 column 27"},
        {R"({"isf":-9223372036854775808})",
         "data: isf: invalid type: integer `-9223372036854775808`, expected a string at line 1 column 27"},
        {R"({"isf":-9223372036854775809})",
         "data: isf: invalid type: floating point `-9223372036854776000`, expected a string at line 1 column 27"},
        {R"({"isf":1e-400})", "data: isf: invalid type: floating point `0`, expected a string at line 1 column 13"},
        {R"({"isf":5e-324})", "data: isf: invalid type: floating point `0." + std::string(323, '0') +
                                  "5`, expected a string at line 1 column 13"},
        {R"({"isf":0.1e1})", "data: isf: invalid type: floating point `1`, expected a string at line 1 column 12"},
    });
}

TEST(BodyReader, NumbersReadToNearestDouble) {
    // A failed read has already been recorded by read_ok. The lambda then returns -1, which none
    // of the expected prices equal.
    auto price = [](std::string_view number) {
        auto bill = read_ok(head + R"("products":[{"label":"x","tax":"A","price":)" + std::string(number) +
                            R"(}],"payments":[]})");
        return bill.products.empty() ? -1.0 : bill.products[0].price;
    };
    EXPECT_EQ(price("12"), 12.0);
    EXPECT_EQ(price("-7"), -7.0);
    EXPECT_EQ(price("0.1"), 0.1);
    // The smallest normal double survives unchanged, and the subnormal 4.9e-324 does too.
    EXPECT_EQ(price("2.2250738585072014e-308"), 2.2250738585072014e-308);
    EXPECT_EQ(price("4.9e-324"), 4.9e-324);
    // An exponent far below the double range rounds to zero rather than faulting. A similar
    // exponent above the range gives "number out of range".
    EXPECT_EQ(price("1e-99999999999"), 0.0);
    EXPECT_EQ(price("1.7976931348623157e308"), 1.7976931348623157e308);
    // 2^53 + 1 lies halfway between two doubles, and the tie goes to the even one, 2^53.
    EXPECT_EQ(price("9007199254740993"), 9007199254740992.0);
    // Thirty digits still round to the nearest double, not to a truncated value.
    EXPECT_EQ(price("123456789012345678901234567890"), 1.2345678901234568e29);
}

// text() prints the path, then ": ", the message, and " at line L column C". A key segment is
// joined with a dot, an index segment is written as [n] with no dot, and an unnamed segment is
// written as "?".
TEST(BodyReader, TextFormOfThePath) {
    ReadFault f;
    f.message = "m";
    f.line = 3;
    f.column = 4;
    EXPECT_EQ(f.text(), "m at line 3 column 4");
    // A path holding only one unnamed segment prints no prefix at all.
    f.path = {PathSegment{}};
    EXPECT_EQ(f.text(), "m at line 3 column 4");
    // Segments are brace-initialised as kind, key, index, and an index segment leaves its key
    // empty.
    f.path = {{PathSegment::Kind::Index, "", 9}};
    EXPECT_EQ(f.text(), "[9]: m at line 3 column 4");
    f.path = {{PathSegment::Kind::Key, "products", 0}, {PathSegment::Kind::Index, "", 2}, {PathSegment::Kind::Key, "a.b", 0},
              {}};
    // A key that contains a dot is printed unescaped, so "a.b" cannot be told apart from two
    // separate keys.
    EXPECT_EQ(f.text(), "products[2].a.b.?: m at line 3 column 4");
}

}  // namespace
}  // namespace norvex
