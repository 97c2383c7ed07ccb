// POST /bill: body refusals, the invoice checks and the certification answer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "invoice/bill_checks.hpp"
#include "invoice/body_reader.hpp"
#include "http/http_support.hpp"
#include "http/handlers.hpp"

namespace norvex {
namespace {

using http::HttpResponse;
using http_testing::request;
using http_testing::run_task;

const std::string kValidBody =
    R"({"isf":"A","invoice_number":"F-1","products":[{"label":"Pain","tax":"B","price":500}],"payments":[{"mode":"V","amount":500}]})";

BillInput valid_input() {
    BillInput in;
    in.isf = "A";
    in.invoice_number = "F-1";
    ProductInput p;
    p.label = "Pain";
    p.tax = "B";
    p.price = 500;
    in.products.push_back(p);
    in.payments.push_back(PaymentInput{"V", 500});
    return in;
}

class BillTest : public ::testing::Test {
protected:
    DriverConfig config;
    http_testing::FakeDevice device;
    http_testing::LogCapture quiet;  // keeps the request lines out of the test output

    HttpResponse post(std::string body, std::string content_type = "application/json") {
        http::HeaderList headers;
        if (!content_type.empty()) headers.emplace_back("content-type", content_type);
        auto router = http::build_router(config, device.access());
        return run_task(router->handle(request("POST", "/bill", headers, std::move(body))));
    }
};

TEST(BillContentType, JsonMediaTypesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=\"utf-8\"", true},
        {"Application/JSON", true},
        {"application/vnd.api+json", true},
        {"application/problem+json; q=1", true},
        {"text/plain", false},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/x-json", false},
        {"application/json+xml", false},
        {"application/ json", false},
        {"application", false},
        {"application/json; charset", false},
        {"application/json\xc3\xa9", false},
        {"", false},
    };
    for (auto [value, json] : cases) {
        std::string v = value;
        EXPECT_EQ(http::is_json_content_type(&v), json) << value;
    }
    EXPECT_FALSE(http::is_json_content_type(nullptr));
}

TEST_F(BillTest, BodyRefusalsAreFrameworkPlainText) {
    const http::HeaderList text = {{"content-type", "text/plain; charset=utf-8"}};
    struct Case {
        const char* name;
        std::string body;
        std::string content_type;
        unsigned status;
        std::string answer;
    };
    auto read_fault = [](const std::string& body) { return read_bill_input_json(body).error().text(); };
    const Case cases[] = {
        {"wrong media type", kValidBody, "text/plain", 415, "Expected request with `Content-Type: application/json`"},
        {"no media type", kValidBody, "", 415, "Expected request with `Content-Type: application/json`"},
        {"over 2 MiB", std::string(2 * 1024 * 1024 + 1, ' '), "application/json", 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"not JSON", "{\"isf\":", "application/json", 400,
         "Failed to parse the request body as JSON: " + read_fault("{\"isf\":")},
        {"empty body", "", "application/json", 400, "Failed to parse the request body as JSON: " + read_fault("")},
        {"not a BillInput", R"({"isf": 5})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: " + read_fault(R"({"isf": 5})")},
    };
    for (const auto& c : cases) {
        HttpResponse r = post(c.body, c.content_type);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(http_testing::sorted(r.headers), http_testing::with_cors(text)) << c.name;
        EXPECT_EQ(r.body, c.answer) << c.name;
    }
    EXPECT_EQ(device.certify_calls, 0);
}

TEST_F(BillTest, BodyFaultsFromTheConnection) {
    auto router = http::build_router(config, device.access());
    auto r = request("POST", "/bill", {{"content-type", "application/json"}}, "{");
    r.body_fault = http::BodyFault{false, "connection reset"};
    HttpResponse a = run_task(router->handle(r));
    EXPECT_EQ(a.status, 400u);
    EXPECT_EQ(a.body, "Failed to buffer the request body: connection reset");
    r.body_fault = http::BodyFault{true, "length limit exceeded"};
    a = run_task(router->handle(r));
    EXPECT_EQ(a.status, 413u);
    // The media type is tested before the body.
    r.headers = {{"content-type", "text/html"}};
    EXPECT_EQ(run_task(router->handle(r)).status, 415u);
    EXPECT_EQ(device.certify_calls, 0);
}

TEST_F(BillTest, ABodyOfExactly2MiBIsRead) {
    std::string body = kValidBody;
    body.resize(2 * 1024 * 1024, ' ');  // trailing white space after the record
    HttpResponse r = post(body);
    EXPECT_EQ(r.status, 200u) << r.body;
}

TEST_F(BillTest, CertifiedInvoiceIsAFlatSortedObject) {
    device.bill = BillResult{"F;NIM;CODE", "CODE-1", "NIM1", "0202", "F-1", "14/12/2026 10:00:00", "7", "70", "FV", "REF"};
    HttpResponse r = post(kValidBody);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(*r.header("content-type"), "application/json");
    EXPECT_EQ(r.body,
              R"({"bill_counter":"7","bill_type":"FV","datetime":"14/12/2026 10:00:00","ifu":"0202",)"
              R"("invoice_number":"F-1","mcf_reference":"REF","nim":"NIM1","qr_code":"F;NIM;CODE",)"
              R"("security_code":"CODE-1","total_counter":"70"})");
    ASSERT_EQ(device.certified.size(), 1u);
    EXPECT_EQ(device.certified[0], build_invoice_request(valid_input()));
}

TEST_F(BillTest, DeviceFailureAndValidationFailureAnswers) {
    device.certify_error = DriverError::mcf_app_error("Cl\xc3\xb4ture facture refus\xc3\xa9" "e : E:07");
    HttpResponse r = post(kValidBody);
    EXPECT_EQ(r.status, 422u);
    EXPECT_EQ(r.body, "{\"code\":\"MCF_APP_ERROR\",\"message\":\"Erreur MCF : Cl\xc3\xb4ture facture refus\xc3\xa9" "e : E:07\"}");

    r = post(R"({"isf":"A","invoice_number":"","products":[],"payments":[]})");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, R"({"code":"VALIDATION_ERROR","message":"Validation : products : au moins 1 article requis"})");
    EXPECT_EQ(device.certify_calls, 1) << "a refused invoice never reaches the device";
}

struct CheckCase {
    const char* name;
    std::function<void(BillInput&)> change;
    std::optional<std::string> message;
};

ProductInput line(std::string label, std::string tax, double price) {
    ProductInput p;
    p.label = std::move(label);
    p.tax = std::move(tax);
    p.price = price;
    return p;
}

TEST(BillChecks, FirstFailingCheckInOrder) {
    std::string e32, e33;
    for (int i = 0; i < 32; ++i) e32 += "\xc3\xa9";
    e33 = e32 + "\xc3\xa9";
    auto tax_rate = [](std::string rate, std::optional<double> quantity, std::optional<double> total) {
        return [=](BillInput& in) {
            in.products[0].specific_tax_rate = rate;
            in.products[0].quantity = quantity;
            in.products[0].specific_tax_total = total;
        };
    };
    const std::string specific =
        "product.specific_tax : specific_tax_rate \xc3\x97 quantity (100.00) doit \xc3\xa9galer specific_tax_total "
        "(100.02). Pour un pourcentage, suffixez la valeur par '%' (ex : \"5%\").";
    const std::string amount_msg =
        "product.specific_tax_rate : valeur invalide '{}' (montant num\xc3\xa9rique ou pourcentage suffix\xc3\xa9 par '%')";
    auto amount = [&](const std::string& shown) {
        std::string m = amount_msg;
        return m.replace(m.find("{}"), 2, shown);
    };
    const CheckCase cases[] = {
        {"valid", [](BillInput&) {}, std::nullopt},
        {"no products, even with later faults",
         [](BillInput& in) {
             in.products.clear();
             in.payments.clear();
             in.isf = "";
         },
         "products : au moins 1 article requis"},
        {"no payments", [](BillInput& in) { in.payments.clear(); }, "payments : au moins 1 paiement requis"},
        {"empty isf", [](BillInput& in) { in.isf = ""; }, "isf : champ obligatoire"},
        {"blank isf passes", [](BillInput& in) { in.isf = " "; }, std::nullopt},
        {"empty invoice_number", [](BillInput& in) { in.invoice_number = ""; }, "invoice_number : champ obligatoire"},
        {"label of 64 bytes", [](BillInput& in) { in.products[0].label = std::string(64, 'a'); }, std::nullopt},
        {"label of 65 bytes", [](BillInput& in) { in.products[0].label = std::string(65, 'a'); },
         "product.label : 1\xe2\x80\x93" "64 caract\xc3\xa8res"},
        {"label of 32 e-acute", [&](BillInput& in) { in.products[0].label = e32; }, std::nullopt},
        {"label of 33 e-acute", [&](BillInput& in) { in.products[0].label = e33; },
         "product.label : 1\xe2\x80\x93" "64 caract\xc3\xa8res"},
        {"empty label", [](BillInput& in) { in.products[0].label = ""; }, "product.label : 1\xe2\x80\x93" "64 caract\xc3\xa8res"},
        {"price 0", [](BillInput& in) { in.products[0].price = 0; }, "product.price : doit \xc3\xaatre positif"},
        {"price 0.01", [](BillInput& in) { in.products[0].price = 0.01; }, std::nullopt},
        {"tax A", [](BillInput& in) { in.products[0].tax = "A"; }, std::nullopt},
        {"tax P", [](BillInput& in) { in.products[0].tax = "P"; }, std::nullopt},
        {"tax Q", [](BillInput& in) { in.products[0].tax = "Q"; }, "product.tax : valeur invalide 'Q' (A\xe2\x80\x93P)"},
        {"tax a", [](BillInput& in) { in.products[0].tax = "a"; }, "product.tax : valeur invalide 'a' (A\xe2\x80\x93P)"},
        {"tax AB", [](BillInput& in) { in.products[0].tax = "AB"; }, "product.tax : valeur invalide 'AB' (A\xe2\x80\x93P)"},
        {"tax empty", [](BillInput& in) { in.products[0].tax = ""; }, "product.tax : valeur invalide '' (A\xe2\x80\x93P)"},
        {"internal_code 24", [](BillInput& in) { in.products[0].internal_code = std::string(24, 'x'); }, std::nullopt},
        {"internal_code 25", [](BillInput& in) { in.products[0].internal_code = std::string(25, 'x'); },
         "product.internal_code : max 24 caract\xc3\xa8res"},
        {"internal_code empty", [](BillInput& in) { in.products[0].internal_code = ""; }, std::nullopt},
        {"percentage with blanks", tax_rate(" 5 % ", std::nullopt, 999), std::nullopt},
        {"two percent signs", tax_rate("5 %%", std::nullopt, std::nullopt),
         "product.specific_tax_rate : pourcentage invalide '5 %%'"},
        {"not a number", tax_rate("abc", std::nullopt, std::nullopt), amount("abc")},
        {"empty rate", tax_rate("", std::nullopt, std::nullopt), amount("")},
        {"blank rate", tax_rate(" \xc2\xa0 ", std::nullopt, std::nullopt), amount("")},
        {"rate x quantity = total", tax_rate("50", 2, 100), std::nullopt},
        {"rate x quantity != total", tax_rate("50", 2, 100.02), specific},
        {"no quantity counts 1", tax_rate("50", std::nullopt, 50), std::nullopt},
        {"line checks before the next line",
         [](BillInput& in) {
             in.products[0].tax = "Z";
             in.products.push_back(line("", "A", 1));
         },
         "product.tax : valeur invalide 'Z' (A\xe2\x80\x93P)"},
        {"second line checked", [](BillInput& in) { in.products.push_back(line("", "A", 1)); },
         "product.label : 1\xe2\x80\x93" "64 caract\xc3\xa8res"},
        {"amount before mode", [](BillInput& in) { in.payments[0] = PaymentInput{"X", -5}; },
         "payment.amount : doit \xc3\xaatre positif"},
        {"bad mode", [](BillInput& in) { in.payments[0].mode = "v"; }, "payment.mode : valeur invalide 'v' (V|C|M|D|E|A)"},
        {"PM without ifu", [](BillInput& in) { in.client_type = "PM"; },
         "client_ifu : obligatoire pour client_type 'PM' (PM et PC)"},
        {"PC with blank ifu",
         [](BillInput& in) {
             in.client_type = "PC";
             in.client_ifu = " \t\xe3\x80\x80";
         },
         "client_ifu : obligatoire pour client_type 'PC' (PM et PC)"},
        {"PM with ifu",
         [](BillInput& in) {
             in.client_type = "PM";
             in.client_ifu = "0202";
         },
         std::nullopt},
        {"pm lower case needs nothing", [](BillInput& in) { in.client_type = "pm"; }, std::nullopt},
        {"PP needs nothing", [](BillInput& in) { in.client_type = "PP"; }, std::nullopt},
        {"vt lower case", [](BillInput& in) { in.vt = "fv"; }, "vt : valeur invalide 'fv' (FV|FT|EV|ET)"},
        {"vt ET", [](BillInput& in) { in.vt = "ET"; }, std::nullopt},
        {"rt unknown", [](BillInput& in) { in.rt = "XX"; }, "rt : valeur invalide 'XX' (FA|EA)"},
        {"rt without rn",
         [](BillInput& in) { in.rt = "FA"; },
         "'rn' (num\xc3\xa9ro de r\xc3\xa9" "f\xc3\xa9rence de la facture d'origine) obligatoire avec un avoir (rt)"},
        {"rt without receipt_nature",
         [](BillInput& in) {
             in.rt = "EA";
             in.rn = "X";
         },
         "'receipt_nature' obligatoire avec un avoir (rt) \xe2\x80\x94 COR|RAN|RAM|RRR"},
        {"rt with bad receipt_nature",
         [](BillInput& in) {
             in.rt = "FA";
             in.rn = "X";
             in.receipt_nature = "cor";
         },
         "receipt_nature : valeur invalide 'cor' (COR|RAN|RAM|RRR)"},
        {"credit note with empty rn",
         [](BillInput& in) {
             in.rt = "FA";
             in.rn = "";
             in.receipt_nature = "COR";
         },
         std::nullopt},
        {"rn and receipt_nature without rt",
         [](BillInput& in) {
             in.rn = "";
             in.receipt_nature = "zzz";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        BillInput in = valid_input();
        c.change(in);
        const auto checked = check_bill_input(in);
        EXPECT_EQ(checked.ok() ? std::nullopt : std::optional<std::string>(checked.error()), c.message) << c.name;
    }
}

}  // namespace
}  // namespace norvex
