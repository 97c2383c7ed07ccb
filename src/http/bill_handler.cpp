// POST /bill: the body reader in front of the handler, the invoice checks and
// the certification on the device.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "invoice/body_reader.hpp"
#include "http/handlers.hpp"
#include "mcf/device_reports.hpp"

namespace norvex::http {

namespace {

HttpResponse plain_text(unsigned status, std::string body) {
    return HttpResponse{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(body)};
}

bool is_token_char(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool in_list(std::string_view value, std::initializer_list<std::string_view> list) {
    for (auto entry : list)
        if (value == entry) return true;
    return false;
}

// Decodes one UTF-8 character at `i`; a broken sequence counts as one byte
// that is not white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    len = 1;
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return 0xFFFD;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    len = static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view s) {
    // Walk forward to find where the trailing white space begins.
    std::size_t end = 0, i = 0;
    while (i < s.size()) {
        std::size_t len;
        char32_t c = decode_at(s, i, len);
        i += len;
        if (!is_unicode_space(c)) end = i;
    }
    return s.substr(0, end);
}

// The specific-tax check of one line.
std::optional<std::string> check_specific_tax(const ProductInput& line) {
    std::string_view s = trim_unicode_space(*line.specific_tax_rate);
    if (!s.empty() && s.back() == '%') {
        if (read_number_text(trim_unicode_space(s.substr(0, s.size() - 1)))) return std::nullopt;
        return fmt::format("product.specific_tax_rate : pourcentage invalide '{}'", s);
    }
    auto rate = read_number_text(s);
    if (!rate)
        return fmt::format(
            "product.specific_tax_rate : valeur invalide '{}' (montant num\u00e9rique ou pourcentage suffix\u00e9 par '%')", s);
    double amount = *rate * line.quantity.value_or(1.0);
    double total = line.specific_tax_total.value_or(0.0);
    if (std::fabs(amount - total) > 0.01)
        return fmt::format(
            "product.specific_tax : specific_tax_rate \u00d7 quantity ({}) doit \u00e9galer specific_tax_total ({}). "
            "Pour un pourcentage, suffixez la valeur par '%' (ex : \"5%\").",
            two_decimals(amount), two_decimals(total));
    return std::nullopt;
}

std::optional<std::string> check_product(const ProductInput& line) {
    if (line.label.empty() || line.label.size() > 64) return "product.label : 1\u201364 caract\u00e8res";
    if (!(line.price > 0)) return "product.price : doit \u00eatre positif";
    if (line.tax.size() != 1 || line.tax[0] < 'A' || line.tax[0] > 'P')
        return fmt::format("product.tax : valeur invalide '{}' (A\u2013P)", line.tax);
    if (line.internal_code && line.internal_code->size() > 24) return "product.internal_code : max 24 caract\u00e8res";
    if (line.specific_tax_rate) return check_specific_tax(line);
    return std::nullopt;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len;
        if (!is_unicode_space(decode_at(text, i, len))) break;
        i += len;
    }
    return trim_end(text.substr(i));
}

std::optional<double> read_number_text(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::string word = lower_ascii(s);
    if (word == "inf" || word == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == "nan") return negative ? -std::nan("") : std::nan("");

    // digits with at most one point and at least one digit, then an optional exponent
    std::size_t i = 0, digits = 0, points = 0, int_digits = 0;
    std::optional<std::size_t> first_nonzero;  // index among the digits
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            if (c != '0' && !first_nonzero) first_nonzero = digits;
            ++digits;
            if (points == 0) ++int_digits;
        } else if (c == '.') {
            if (++points > 1) return std::nullopt;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        if (i >= s.size()) return std::nullopt;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large in magnitude gives an infinity; too small, zero.
        long long magnitude = first_nonzero ? static_cast<long long>(int_digits) - static_cast<long long>(*first_nonzero) - 1 : 0;
        value = first_nonzero && magnitude + exponent > 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string two_decimals(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return fmt::format("{:.2f}", value);
}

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
    std::string type = lower_ascii(token());
    if (type.empty() || i >= v.size() || v[i] != '/') return false;
    ++i;
    std::string subtype = lower_ascii(token());
    if (subtype.empty()) return false;
    // parameters: *( OWS ";" OWS name "=" ( token / quoted-string ) )
    for (;;) {
        skip_space();
        if (i >= v.size()) break;
        if (v[i] != ';') return false;
        ++i;
        skip_space();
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
    if (type != "application") return false;
    if (subtype == "json") return true;
    auto plus = subtype.rfind('+');
    return plus != std::string::npos && subtype.substr(plus + 1) == "json";
}

std::optional<std::string> check_bill_input(const BillInput& in) {
    if (in.products.empty()) return "products : au moins 1 article requis";
    if (in.payments.empty()) return "payments : au moins 1 paiement requis";
    if (in.isf.empty()) return "isf : champ obligatoire";
    if (in.invoice_number.empty()) return "invoice_number : champ obligatoire";
    for (const auto& line : in.products)
        if (auto fault = check_product(line)) return fault;
    for (const auto& payment : in.payments) {
        if (!(payment.amount > 0)) return "payment.amount : doit \u00eatre positif";
        if (!in_list(payment.mode, {"A", "C", "D", "E", "M", "V"}))
            return fmt::format("payment.mode : valeur invalide '{}' (V|C|M|D|E|A)", payment.mode);
    }
    if (in.client_type && in_list(*in.client_type, {"PM", "PC"}) &&
        (!in.client_ifu || trim_unicode_space(*in.client_ifu).empty()))
        return fmt::format("client_ifu : obligatoire pour client_type '{}' (PM et PC)", *in.client_type);
    if (in.vt && !in_list(*in.vt, {"FV", "FT", "EV", "ET"}))
        return fmt::format("vt : valeur invalide '{}' (FV|FT|EV|ET)", *in.vt);
    if (in.rt) {
        if (!in_list(*in.rt, {"FA", "EA"})) return fmt::format("rt : valeur invalide '{}' (FA|EA)", *in.rt);
        if (!in.rn) return "'rn' (num\u00e9ro de r\u00e9f\u00e9rence de la facture d'origine) obligatoire avec un avoir (rt)";
        if (!in.receipt_nature) return "'receipt_nature' obligatoire avec un avoir (rt) \u2014 COR|RAN|RAM|RRR";
        if (!in_list(*in.receipt_nature, {"COR", "RAN", "RAM", "RRR"}))
            return fmt::format("receipt_nature : valeur invalide '{}' (COR|RAN|RAM|RRR)", *in.receipt_nature);
    }
    return std::nullopt;
}

Task<HttpResponse> bill_handler(const HandlerContext& ctx, BillInput input) {
    if (auto fault = check_bill_input(input)) co_return driver_error_response(DriverError::validation_error(std::move(*fault)));
    Result<BillResult> certified = co_await ctx.device.certify(build_invoice_request(std::move(input)));
    if (!certified.ok()) co_return driver_error_response(std::move(certified).error());
    co_return json_response(200, bill_result_json(certified.value()));
}

Task<HttpResponse> bill_endpoint(const HandlerContext& ctx, HttpRequest request) {
    if (!is_json_content_type(request.header("content-type")))
        co_return plain_text(415, "Expected request with `Content-Type: application/json`");
    if (request.body_fault) {
        if (request.body_fault->too_large)
            co_return plain_text(413, "Failed to buffer the request body: length limit exceeded");
        co_return plain_text(400, "Failed to buffer the request body: " + request.body_fault->text);
    }
    if (request.body.size() > BILL_BODY_LIMIT)
        co_return plain_text(413, "Failed to buffer the request body: length limit exceeded");
    auto read = read_bill_input_json(request.body);
    if (!read.ok()) {
        const ReadFault& fault = read.error();
        if (fault.cls == ReadFault::Class::Syntax)
            co_return plain_text(400, "Failed to parse the request body as JSON: " + fault.text());
        co_return plain_text(422, "Failed to deserialize the JSON body into the target type: " + fault.text());
    }
    co_return co_await bill_handler(ctx, std::move(read).value());
}

}  // namespace norvex::http
