// POST /bill: the accepted media types, the body refusals, the answers to a
// refused invoice and to a device failure, and the certification answer.
#include <gtest/gtest.h>

#include <cmath>

#include "invoice/records.hpp"
#include "invoice/body_reader.hpp"
#include "invoice/sample_bill.hpp"
#include "http/http_support.hpp"
#include "http/handlers.hpp"

namespace norvex {
namespace {

using http::HttpResponse;
using http_testing::request;
using http_testing::run_task;
using testing::valid_bill_input;

// CertifiedInvoiceIsAFlatSortedObject compares the device request with
// build_invoice_request(valid_bill_input()), so this body must describe the same invoice as
// valid_bill_input.
const std::string kValidBody =
    R"({"isf":"A","invoice_number":"F-1","products":[{"label":"Pain","tax":"B","price":500}],"payments":[{"mode":"V","amount":500}]})";

class BillTest : public ::testing::Test {
protected:
    DriverConfig config;
    http_testing::FakeDevice device;
    http_testing::LogCapture quiet;  // keeps the request lines out of the test output

    // A new router is built from the current config and device on every call, so changes to device
    // take effect on the next post. An empty content_type sends no content-type header.
    HttpResponse post(std::string body, std::string content_type = "application/json") {
        http::HeaderList headers;
        if (!content_type.empty()) headers.emplace_back("content-type", content_type);
        auto router = http::build_router(config, device.access());
        return run_task(router->handle(request("POST", "/bill", headers, std::move(body))));
    }
};

// Type and subtype match without regard to case, and a "+json" suffix is accepted. Parameters are
// accepted after ";" only as name=value: "application/json; charset" and a space after the slash
// are refused.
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
        {"application/jsoné", false},
        {"", false},
    };
    for (auto [value, json] : cases) {
        std::string v = value;
        // The function takes a pointer to a string, and nullptr, checked after the loop, stands
        // for a missing header.
        EXPECT_EQ(http::is_json_content_type(&v), json) << value;
    }
    EXPECT_FALSE(http::is_json_content_type(nullptr));
}

TEST_F(BillTest, BodyRefusalsAreFrameworkPlainText) {
    // Every refusal is plain UTF-8 text plus the CORS headers that with_cors adds.
    const http::HeaderList text = {{"content-type", "text/plain; charset=utf-8"}};
    struct Case {
        const char* name;
        std::string body;
        std::string content_type;
        unsigned status;
        std::string answer;
    };
    // The expected answers reuse the reader's own error text, so this test depends only on the
    // prefixes. The input must fail to read, since error() is called unconditionally.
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
    // No refused body reaches the device.
    EXPECT_EQ(device.certify_calls, 0);
}

TEST_F(BillTest, BodyFaultsFromTheConnection) {
    auto router = http::build_router(config, device.access());
    auto r = request("POST", "/bill", {{"content-type", "application/json"}}, "{");
    // With the flag false the connection's fault answers 400 with the fault's text. With it true,
    // as below, the answer is 413.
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
    // The padding makes the body exactly 2097152 bytes. Trailing white space after the JSON value
    // still reads, so the limit includes its last byte.
    body.resize(2 * 1024 * 1024, ' ');  // trailing white space after the record
    HttpResponse r = post(body);
    EXPECT_EQ(r.status, 200u) << r.body;
}

TEST_F(BillTest, CertifiedInvoiceIsAFlatSortedObject) {
    // The fields are given in order, and the answer lists them under sorted keys in one flat
    // object.
    device.bill = BillResult{"F;NIM;CODE", "CODE-1", "NIM1", "0202", "F-1", "14/12/2026 10:00:00", "7", "70", "FV", "REF"};
    HttpResponse r = post(kValidBody);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(*r.header("content-type"), "application/json");
    EXPECT_EQ(r.body,
              R"({"bill_counter":"7","bill_type":"FV","datetime":"14/12/2026 10:00:00","ifu":"0202",)"
              R"("invoice_number":"F-1","mcf_reference":"REF","nim":"NIM1","qr_code":"F;NIM;CODE",)"
              R"("security_code":"CODE-1","total_counter":"70"})");
    ASSERT_EQ(device.certified.size(), 1u);
    // Exactly one call reached the device, with the request built from the same input the body
    // describes.
    EXPECT_EQ(device.certified[0], build_invoice_request(valid_bill_input()));
}

TEST_F(BillTest, DeviceFailureAndValidationFailureAnswers) {
    // An application error from the device answers 422, with the code and the message prefixed as
    // shown.
    device.certify_error = DriverError::mcf_app_error("Clôture facture refusée : E:07");
    HttpResponse r = post(kValidBody);
    EXPECT_EQ(r.status, 422u);
    EXPECT_EQ(r.body, "{\"code\":\"MCF_APP_ERROR\",\"message\":\"Erreur MCF : Clôture facture refusée : E:07\"}");

    // The invoice fails validation and is answered 400 with no device call, so the count stays at
    // 1 from the first post.
    r = post(R"({"isf":"A","invoice_number":"","products":[],"payments":[]})");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, R"({"code":"VALIDATION_ERROR","message":"Validation : products : au moins 1 article requis"})");
    EXPECT_EQ(device.certify_calls, 1) << "a refused invoice never reaches the device";
}

}  // namespace
}  // namespace norvex
