// The reader of an invoice from a parsed cloud payload: both forms, and the
// bare mapping messages (no position, no path) of what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invoice/content_reader.hpp"
#include "json/parse.hpp"
#include "json/parse_support.hpp"

namespace norvex {
namespace {

using testing::parse_ok;

// The outcome of reading an invoice from a parsed payload.
std::string content_outcome(std::string_view payload) {
    // The whole payload goes through parse_json first. Any text fault is returned with a "parse: "
    // prefix before mapping is tried.
    auto parsed = parse_json(payload);
    if (!parsed.ok()) return "parse: " + parsed.error().text();
    auto result = read_bill_input_content(parsed.value());
    // A mapping fault here is a bare string, with no position and no path.
    if (!result.ok()) return result.error();
    return "ok";
}

// The same opening as in the body reader tests: the two required strings and a trailing comma.
const std::string head = R"({"isf":"A","invoice_number":"1",)";

std::string array_form(std::size_t n) {
    // Twenty-one values, so array_form(21) can test one element too many. The last value is an
    // extra null after the three empty lists.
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

// Unlisted "x" is skipped, a null quantity stays absent, and a product in array form sits beside
// one in object form.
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

    // Reading from an already parsed value also accepts 19 values, taking the twentieth as empty.
    auto from_array = read_bill_input_content(parse_ok(array_form(19)));
    ASSERT_TRUE(from_array.ok()) << from_array.error();
    EXPECT_EQ(from_array->invoice_number, "N");
    EXPECT_EQ(content_outcome(array_form(20)), "ok");
}

// Too few elements name the struct ("expected struct BillInput with 20 elements"). Too many use
// the wording "expected 20 elements in sequence". In the over-long product, a wrong type at
// element 2 is reported before the length, so elements are checked in order before the count.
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
    // Each payload is printed with its failure, so one bad case does not hide the others.
    for (const auto& [payload, expected] : cases) EXPECT_EQ(content_outcome(payload), expected) << payload;
}

}  // namespace
}  // namespace norvex
