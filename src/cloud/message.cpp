// The envelope of the platform's messages: {"type": TAG, ...} or [TAG, ...].
#include <array>

#include "invoice/content_reader.hpp"
#include "json/parse.hpp"
#include "json/scanner.hpp"
#include "cloud/message.hpp"

namespace norvex::cloud {

namespace {

enum class Tag { Bill, Check, Info, Ports, Pong };

constexpr std::array<std::pair<std::string_view, Tag>, 5> kTags{{
    {"BILL", Tag::Bill},
    {"CHECK", Tag::Check},
    {"INFO", Tag::Info},
    {"PORTS", Tag::Ports},
    {"PONG", Tag::Pong},
}};

std::string invalid_type(const ParsedJson& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// A message-level fault: the text and the offset that its position shows.
struct Fault {
    std::string message;
    std::size_t offset;
};

std::string with_position(std::string_view text, const Fault& fault) {
    auto pos = json::position_at(text, fault.offset);
    return fault.message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// The tag test, as soon as the tag's value has been read.
JsonOuterChecks::Verdict tag_fault(const ParsedJson& value, std::optional<Tag>& tag) {
    const std::string* name = value.as_string();
    if (!name) return invalid_type(value, "variant identifier");
    for (const auto& [text, t] : kTags)
        if (*name == text) {
            tag = t;
            return {};
        }
    return "unknown variant `" + *name + "`, expected one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG`";
}

std::variant<IncomingMsg, std::string> bill_from_members(const ParsedJson::Object& members) {
    std::optional<std::string> invoice_id;
    std::optional<BillInput> payload;
    for (const JsonMember& member : members) {
        if (member.key == "type") continue;
        if (member.key == "invoiceId") {
            if (invoice_id) return std::string("duplicate field `invoiceId`");
            const std::string* text = member.value.as_string();
            if (!text) return invalid_type(member.value, "a string");
            invoice_id = *text;
        } else if (member.key == "payload") {
            if (payload) return std::string("duplicate field `payload`");
            auto bill = read_bill_input_content(member.value);
            if (!bill.ok()) return std::move(bill).error();
            payload = std::move(bill).value();
        }
    }
    if (!invoice_id) return std::string("missing field `invoiceId`");
    if (!payload) return std::string("missing field `payload`");
    return IncomingMsg(Certify{std::move(*invoice_id), std::move(*payload)});
}

std::variant<IncomingMsg, std::string> bill_from_elements(const ParsedJson::Array& items) {
    std::size_t rest = items.size() - 1;  // after the tag
    if (rest < 2) return invalid_length(rest, "struct variant IncomingMsg::Certify with 2 elements");
    const std::string* text = items[1].as_string();
    if (!text) return invalid_type(items[1], "a string");
    auto bill = read_bill_input_content(items[2]);
    if (!bill.ok()) return std::move(bill).error();
    if (rest > 2) return invalid_length(rest, "2 elements in sequence");
    return IncomingMsg(Certify{*text, std::move(bill).value()});
}

IncomingMsg unit_message(Tag tag) {
    switch (tag) {
    case Tag::Check: return Check{};
    case Tag::Info: return Info{};
    case Tag::Ports: return Ports{};
    default: return Pong{};
    }
}

}  // namespace

std::variant<IncomingMsg, std::string> read_incoming_msg(std::string_view text) {
    std::optional<Tag> tag;
    bool tag_seen = false;        // a "type" key met (object form)
    bool first_element = true;    // the next element of the array form is the first
    bool reading_tag = false;     // the item being read is the tag

    JsonOuterChecks checks;
    checks.key = [&](std::string_view key) -> JsonOuterChecks::Verdict {
        if (key != "type") return {};
        if (tag_seen) return std::string("duplicate field `type`");
        tag_seen = true;
        return {};
    };
    checks.before_item = [&](const std::string* key, int first_byte) -> JsonOuterChecks::Verdict {
        reading_tag = key ? *key == "type" : first_element;
        first_element = false;
        // An array or object in the tag's place is refused before it is read.
        if (reading_tag && first_byte == '[') return std::string("invalid type: sequence, expected variant identifier");
        if (reading_tag && first_byte == '{') return std::string("invalid type: map, expected variant identifier");
        return {};
    };
    checks.item = [&](const std::string*, const ParsedJson& value) -> JsonOuterChecks::Verdict {
        if (!reading_tag) return {};
        reading_tag = false;
        return tag_fault(value, tag);
    };

    auto parsed = parse_json(text, &checks);
    if (!parsed.ok()) return parsed.error().text();
    const ParsedJson& root = parsed.value();

    std::variant<IncomingMsg, std::string> message = std::string();
    if (const auto* members = root.as_object()) {
        if (!tag) return with_position(text, Fault{"missing field `type`", root.end});
        if (*tag == Tag::Bill) message = bill_from_members(*members);
        else message = unit_message(*tag);
    } else if (const auto* items = root.as_array()) {
        if (!tag) return with_position(text, Fault{"missing field `type`", root.end});
        if (*tag == Tag::Bill) message = bill_from_elements(*items);
        else if (items->size() > 1) message = invalid_length(items->size() - 1, "0 elements in sequence");
        else message = unit_message(*tag);
    } else {
        return with_position(text, Fault{invalid_type(root, "internally tagged enum IncomingMsg"), root.end});
    }
    if (std::holds_alternative<std::string>(message)) return message;

    json::Scanner rest(text);
    for (std::size_t i = 0; i < root.end; ++i) rest.eat();
    if (rest.peek_after_blanks() != -1)
        return with_position(text, Fault{std::string(json::msg::trailing_characters), rest.peek_offset()});
    return message;
}

}  // namespace norvex::cloud
