// Fuzz target: the request body reader never crashes, never reads past the
// text, and gives one record or one fault whose position lies in the text.
// When the whole text is well-formed JSON for the cloud reader too, both
// readers must agree on the record or on the fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "invoice/body_reader.hpp"
#include "invoice/content_reader.hpp"
#include "json/parse.hpp"
#include "json/scanner.hpp"

namespace {

void check(bool ok, const char* what, std::string_view detail) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool only_blanks(std::string_view rest) {
    return rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that ASan sees any read past the end.
    std::string copy(reinterpret_cast<const char*>(data), size);
    std::string_view text(copy.data(), copy.size());
    auto body = norvex::read_bill_input_json(text);

    if (!body.ok()) {
        const auto* fault = &body.error();
        check(!fault->message.empty(), "empty fault message", text);
        check(fault->line >= 1, "line below 1", fault->text());
        std::size_t lines = 1, last_line_length = 0;
        for (char c : text) {
            if (c == '\n') {
                ++lines;
                last_line_length = 0;
            } else {
                ++last_line_length;
            }
        }
        check(fault->line <= lines, "line past the text", fault->text());
        if (fault->line == lines) check(fault->column <= last_line_length, "column past the text", fault->text());
        (void)fault->text();
    }

    auto parsed = norvex::parse_json(text);
    if (!parsed.ok() || !only_blanks(text.substr(parsed->end))) return 0;
    auto content = norvex::read_bill_input_content(*parsed);
    if (body.ok()) {
        check(content.ok(), "cloud reader refused what the body reader read", text);
        check(*content == *body, "readers disagree on the record", text);
    } else {
        const auto& fault = body.error();
        check(!content.ok(), "cloud reader read what the body reader refused", text);
        const auto& message = content.error();
        if (fault.message == norvex::json::msg::trailing_characters) {
            check(message.find("invalid length ") == 0, "over-long array not refused by the cloud reader", text);
        } else {
            check(fault.cls == norvex::ReadFault::Class::Data, "text fault in well-formed JSON", fault.text());
            check(fault.message == message, "readers disagree on the fault", fault.message + " / " + message);
        }
    }
    return 0;
}
