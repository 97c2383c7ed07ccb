// Fuzz target: the cloud message reader never crashes, never reads past the
// text, stops at the recursion limit, and gives one value or one fault whose
// position lies in the text; reading an invoice from any parsed value gives a
// record or one message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "invoice/content_reader.hpp"
#include "json/parse.hpp"

namespace {

void check(bool ok, const char* what, std::string_view detail) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::size_t depth_of(const norvex::ParsedJson& v) {
    std::size_t deepest = 0;
    if (const auto* items = v.as_array()) {
        for (const auto& item : *items) deepest = std::max(deepest, depth_of(item));
        return deepest + 1;
    }
    if (const auto* members = v.as_object()) {
        for (const auto& m : *members) deepest = std::max(deepest, depth_of(m.value));
        return deepest + 1;
    }
    return 0;
}

void check_offsets(const norvex::ParsedJson& v, std::size_t size, std::string_view text) {
    check(v.begin < v.end && v.end <= size, "value offsets outside the text", text);
    (void)norvex::describe_json_value(v);
    if (const auto* items = v.as_array()) {
        for (const auto& item : *items) check_offsets(item, size, text);
    } else if (const auto* members = v.as_object()) {
        for (const auto& m : *members) {
            check(m.key_end <= m.value.begin, "key after its value", text);
            check_offsets(m.value, size, text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string copy(reinterpret_cast<const char*>(data), size);
    std::string_view text(copy.data(), copy.size());
    auto parsed = norvex::parse_json(text);
    if (!parsed.ok()) {
        const auto& err = parsed.error();
        check(!err.message.empty(), "empty fault message", text);
        check(err.offset <= size, "fault past the text", err.text());
        check(err.line >= 1, "line below 1", err.text());
        return 0;
    }
    const auto& value = parsed.value();
    check(depth_of(value) <= 127, "nesting past the limit accepted", text);
    check_offsets(value, size, text);
    auto content = norvex::read_bill_input_content(value);
    if (!content.ok()) check(!content.error().empty(), "empty message", text);
    return 0;
}
