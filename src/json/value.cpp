/*
 * Serializes a JsonValue tree into compact JSON by a recursive walk. append visits the variant,
 * sends strings and keys through append_json_string and numbers through append_number, and nests
 * arrays and objects through itself. Object members come out in the map's key order.
 */
#include "json/value.hpp"

#include <charconv>
#include <cmath>

namespace norvex {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // The reservation covers the unescaped length plus two quotes, and escapes may grow the string
    // past it. Bytes from 0x80 up are copied as they are, so UTF-8 passes through unchanged and is
    // not checked.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Runs of characters that need no escape are copied whole: most texts
    // are nothing else.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
    out.push_back('"');
}

namespace {

void append_number(std::string& out, double d) {
    // Infinities and NaN come out as null.
    if (!std::isfinite(d)) {  // JSON has no form for these
        out += "null";
        return;
    }
    char buf[64];
    // Whole numbers in the exact-integer range print without a fraction.
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
        out.append(buf, r.ptr);
        return;
    }
    // to_chars without a format gives the shortest text that reads back to the same double, for
    // example "1.5".
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

// Recursion depth follows the nesting depth of the value. A comma goes before every item except
// the first.
void append(std::string& out, const JsonValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<V, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<V, double>) {
                append_number(out, v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                append_json_string(out, v);
            } else if constexpr (std::is_same_v<V, JsonValue::Array>) {
                out.push_back('[');
                bool first = true;
                for (const auto& e : v) {
                    if (!first) out.push_back(',');
                    first = false;
                    append(out, e);
                }
                out.push_back(']');
            } else {
                out.push_back('{');
                bool first = true;
                for (const auto& [k, e] : v) {
                    if (!first) out.push_back(',');
                    first = false;
                    append_json_string(out, k);
                    out.push_back(':');
                    append(out, e);
                }
                out.push_back('}');
            }
        },
        value.variant());
}

}  // namespace

// Builds the text from an empty string, so the result holds exactly one JSON value.
std::string to_json(const JsonValue& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace norvex
