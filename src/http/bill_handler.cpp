// POST /bill: the body reader in front of the handler, the invoice checks and
// the certification on the device.
#include "base/unicode_text.hpp"
#include "invoice/bill_checks.hpp"
#include "invoice/body_reader.hpp"
#include "http/handlers.hpp"
#include "mcf/device_reports.hpp"

namespace norvex::http {

namespace {

// Builds an answer whose only header is the plain-text content type; every refusal of the body
// reader below uses it.
HttpResponse plain_text(unsigned status, std::string body) {
    return HttpResponse{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(body)};
}

// Digits, ASCII letters and the listed punctuation; bytes above 0x7F are never token characters.
bool is_token_char(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

}  // namespace

bool is_json_content_type(const std::string* value) {
    if (!value) return false;
    std::string_view v = *value;
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    std::size_t i = 0;
    auto token = [&]() {
        std::size_t start = i;
        while (i < v.size() && is_token_char(v[i])) ++i;
        return v.substr(start, i - start);
    };
    auto skip_space = [&]() {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    };
    std::string type = text::ascii_lower(token());
    // The slash must follow the type directly; a space before it refuses the value.
    if (type.empty() || i >= v.size() || v[i] != '/') return false;
    ++i;
    std::string subtype = text::ascii_lower(token());
    if (subtype.empty()) return false;
    // parameters: *( OWS ";" OWS name "=" ( token / quoted-string ) )
    for (;;) {
        skip_space();
        if (i >= v.size()) break;
        if (v[i] != ';') return false;
        ++i;
        skip_space();
        // A trailing ';' with nothing after it is accepted.
        if (i >= v.size()) break;
        if (token().empty() || i >= v.size() || v[i] != '=') return false;
        ++i;
        if (i < v.size() && v[i] == '"') {
            ++i;
            while (i < v.size() && v[i] != '"') i += v[i] == '\\' ? 2 : 1;
            if (i >= v.size()) return false;
            ++i;
        } else if (token().empty()) {
            return false;
        }
    }
    // Parameter names and values are only checked for syntax. A malformed parameter refuses even
    // application/json.
    if (type != "application") return false;
    if (subtype == "json") return true;
    auto plus = subtype.rfind('+');
    return plus != std::string::npos && subtype.substr(plus + 1) == "json";
}

// A refused invoice is answered without awaiting the device.
Task<HttpResponse> bill_handler(HandlerContext ctx, BillInput input) {
    if (auto checked = check_bill_input(input); !checked)
        co_return driver_error_response(DriverError::validation_error(std::move(checked).error()));
    Result<BillResult> certified = co_await ctx.device->certify(build_invoice_request(std::move(input)));
    if (!certified.ok()) co_return driver_error_response(std::move(certified).error());
    co_return json_response(200, bill_result_json(certified.value()));
}

Task<HttpResponse> bill_endpoint(HandlerContext ctx, const HttpRequest& request) {
    if (!is_json_content_type(request.header("content-type")))
        co_return plain_text(415, "Expected request with `Content-Type: application/json`");
    // The content type is checked first, so a wrong type gets 415 even when the body also failed.
    if (request.body_fault) {
        if (request.body_fault->too_large)
            co_return plain_text(413, "Failed to buffer the request body: length limit exceeded");
        co_return plain_text(400, "Failed to buffer the request body: " + request.body_fault->text);
    }
    // A body that was buffered without a fault can still exceed the limit.
    if (request.body.size() > BILL_BODY_LIMIT)
        co_return plain_text(413, "Failed to buffer the request body: length limit exceeded");
    auto read = read_bill_input_json(request.body);
    if (!read.ok()) {
        const ReadFault& fault = read.error();
        // Only JSON syntax faults get 400; any other read fault gets 422.
        if (fault.cls == ReadFault::Class::Syntax)
            co_return plain_text(400, "Failed to parse the request body as JSON: " + fault.text());
        co_return plain_text(422, "Failed to deserialize the JSON body into the target type: " + fault.text());
    }
    co_return co_await bill_handler(std::move(ctx), std::move(read).value());
}

}  // namespace norvex::http
