#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace norvex {

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_number_text(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view body = text.substr(i);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (equals_ignoring_case(body, "nan")) {
        double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }

    std::size_t int_begin = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    std::string_view int_digits = text.substr(int_begin, i - int_begin);
    std::string_view frac_digits;
    if (i < text.size() && text[i] == '.') {
        std::size_t frac_begin = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        frac_digits = text.substr(frac_begin, i - frac_begin);
    }
    if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
    bool exp_negative = false;
    std::string_view exp_digits;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        std::size_t exp_begin = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        exp_digits = text.substr(exp_begin, i - exp_begin);
        if (exp_digits.empty()) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    // A normalised literal for from_chars, which takes neither '+' nor a bare '.'.
    std::string literal;
    literal.reserve(text.size() + 4);
    if (negative) literal += '-';
    literal += int_digits.empty() ? std::string_view("0") : int_digits;
    if (!frac_digits.empty()) {
        literal += '.';
        literal += frac_digits;
    }
    if (!exp_digits.empty()) {
        literal += 'e';
        if (exp_negative) literal += '-';
        literal += exp_digits;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value, std::chars_format::general);
    if (ec == std::errc() && ptr == literal.data() + literal.size()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;

    // Out of range: an infinity when the literal is large, a zero when it is tiny.
    // The decimal exponent of its leading significant digit tells which.
    long long magnitude = 0;
    bool found = false;
    for (std::size_t k = 0; k < int_digits.size() && !found; ++k) {
        if (int_digits[k] != '0') {
            magnitude = static_cast<long long>(int_digits.size() - k) - 1;
            found = true;
        }
    }
    for (std::size_t k = 0; k < frac_digits.size() && !found; ++k) {
        if (frac_digits[k] != '0') {
            magnitude = -static_cast<long long>(k) - 1;
            found = true;
        }
    }
    if (!found) return negative ? -0.0 : 0.0;
    long long exponent = 0;
    for (char c : exp_digits) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 1'000'000'000) break;
    }
    if (exp_negative) exponent = -exponent;
    bool large = magnitude + exponent > 0;
    double result = large ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -result : result;
}

namespace {

std::optional<std::string> non_finite_text(double value) {
    if (std::isnan(value)) return std::string("NaN");
    if (std::isinf(value)) return std::string(value < 0 ? "-inf" : "inf");
    return std::nullopt;
}

}  // namespace

std::string format_two_decimals(double value) {
    if (auto special = non_finite_text(value)) return *special;
    // to_chars rounds from the exact binary value, ties to even: no binary
    // product (value * 100) is ever rounded on the way.
    char buf[512];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    if (ec != std::errc()) return {};
    return std::string(buf, ptr);
}

std::string format_shortest(double value) {
    if (auto special = non_finite_text(value)) return *special;
    // The shortest digits come from the scientific form; they are then laid
    // out in plain notation, padded with zeros. (The fixed form of to_chars
    // would print a large value's exact digits instead: 2534261076450968576
    // where the shortest text that reads back is 2534261076450968600.)
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return {};
    std::string_view text(buf, static_cast<std::size_t>(ptr - buf));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    if (e > 1) digits.append(text.substr(2, e - 2));  // after "d."
    std::string_view exp_text = text.substr(e + 1);
    const bool exp_negative = exp_text.front() == '-';
    exp_text.remove_prefix(1);  // to_chars always writes the exponent's sign
    int exponent = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    if (exp_negative) exponent = -exponent;

    // The decimal point stands `point` digits from the start of `digits`.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

}  // namespace norvex
