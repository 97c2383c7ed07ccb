// The envelope of the platform's messages: {"type": TAG, ...} or [TAG, ...].
#include <array>

#include "invoice/bill_fields.hpp"
#include "invoice/content_reader.hpp"
#include "json/parse.hpp"
#include "json/scanner.hpp"
#include "cloud/message.hpp"

namespace norvex::cloud {

namespace {

namespace bf = bill_fields;

using Read = Expected<IncomingMsg, std::string>;

enum class Tag { Bill, Check, Info, Ports, Pong };

// Tags are matched by exact, case-sensitive comparison with these names.
constexpr std::array<std::pair<std::string_view, Tag>, 5> kTags{{
    {"BILL", Tag::Bill},
    {"CHECK", Tag::Check},
    {"INFO", Tag::Info},
    {"PORTS", Tag::Ports},
    {"PONG", Tag::Pong},
}};

constexpr std::string_view kVariantIdentifier = "variant identifier";

// A message-level fault: the text and the offset that its position shows.
struct Fault {
    std::string message;
    std::size_t offset;
};

// Turns the fault's byte offset into the line and column that the parser's own errors show.
std::string with_position(std::string_view text, const Fault& fault) {
    auto pos = json::position_at(text, fault.offset);
    return fault.message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// The tag test, as soon as the tag's value has been read.
JsonOuterChecks::Verdict tag_fault(const ParsedJson& value, std::optional<Tag>& tag) {
    // Any value that is not a string is refused with its own description; a known name sets the
    // tag.
    const std::string* name = value.as_string();
    if (!name) return bf::invalid_type(describe_json_value(value), kVariantIdentifier);
    for (const auto& [text, t] : kTags)
        if (*name == text) {
            tag = t;
            return {};
        }
    return "unknown variant `" + *name + "`, expected one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG`";
}

// The object form: the "type" key was already checked during parsing. Keys other than invoiceId
// and payload are passed over. Each of the two may appear only once, and both are required.
Expected<Certify, std::string> bill_from_members(const ParsedJson::Object& members) {
    std::optional<std::string> invoice_id;
    std::optional<BillInput> payload;
    for (const JsonMember& member : members) {
        if (member.key == "type") continue;
        if (member.key == "invoiceId") {
            if (invoice_id) return bf::duplicate_field("invoiceId");
            const std::string* text = member.value.as_string();
            if (!text) return bf::invalid_type(describe_json_value(member.value), bf::expecting_text);
            invoice_id = *text;
        } else if (member.key == "payload") {
            if (payload) return bf::duplicate_field("payload");
            auto bill = read_bill_input_content(member.value);
            if (!bill.ok()) return std::move(bill).error();
            payload = std::move(bill).value();
        }
    }
    if (!invoice_id) return bf::missing_field("invoiceId");
    if (!payload) return bf::missing_field("payload");
    return Certify{std::move(*invoice_id), std::move(*payload)};
}

Expected<Certify, std::string> bill_from_elements(const ParsedJson::Array& items) {
    // The size is at least one, since the tag was read from the first element. For ["BILL","A1"]
    // rest is 1 and the length is refused. With a third element past the payload, rest is 3, but
    // that is refused only after the payload has been read, so a payload fault is reported first.
    std::size_t rest = items.size() - 1;  // after the tag
    if (rest < 2) return bf::invalid_length(rest, "struct variant IncomingMsg::Certify with 2 elements");
    const std::string* text = items[1].as_string();
    if (!text) return bf::invalid_type(describe_json_value(items[1]), bf::expecting_text);
    auto bill = read_bill_input_content(items[2]);
    if (!bill.ok()) return std::move(bill).error();
    if (rest > 2) return bf::invalid_length(rest, "2 elements in sequence");
    return Certify{*text, std::move(bill).value()};
}

IncomingMsg unit_message(Tag tag) {
    switch (tag) {
    case Tag::Check: return Check{};
    case Tag::Info: return Info{};
    case Tag::Ports: return Ports{};
    // Bill never reaches this point, since message_from handles it before calling here.
    default: return Pong{};
    }
}

// The message of an object or array whose tag has been read; its faults
// carry no position.
Read message_from(const ParsedJson& root, Tag tag) {
    const auto* members = root.as_object();
    const auto* items = root.as_array();
    if (tag == Tag::Bill) {
        // The root is an object or an array here, so when it has no members it has elements.
        auto bill = members ? bill_from_members(*members) : bill_from_elements(*items);
        if (!bill.ok()) return std::move(bill).error();
        return std::move(bill).value();
    }
    // In array form a unit message takes nothing after its tag: ["CHECK",1] is refused. In object
    // form the other keys are not looked at.
    if (items && items->size() > 1) return bf::invalid_length(items->size() - 1, "0 elements in sequence");
    return unit_message(tag);
}

}  // namespace

Read read_incoming_msg(std::string_view text) {
    std::optional<Tag> tag;
    bool tag_seen = false;        // a "type" key met (object form)
    bool first_element = true;    // the next element of the array form is the first
    bool reading_tag = false;     // the item being read is the tag

    JsonOuterChecks checks;
    // A second "type" key is refused as a duplicate; other keys pass.
    checks.key = [&](std::string_view key) -> JsonOuterChecks::Verdict {
        if (key != "type") return {};
        if (tag_seen) return bf::duplicate_field("type");
        tag_seen = true;
        return {};
    };
    checks.before_item = [&](const std::string* key, int first_byte) -> JsonOuterChecks::Verdict {
        // The item being read is the tag when its key is "type", or, when there is no key (array
        // form), when it is the array's first element. The flag is cleared for every later
        // element.
        reading_tag = key ? *key == "type" : first_element;
        first_element = false;
        // An array or object in the tag's place is refused before it is read.
        if (reading_tag && first_byte == '[') return bf::invalid_type("sequence", kVariantIdentifier);
        if (reading_tag && first_byte == '{') return bf::invalid_type("map", kVariantIdentifier);
        return {};
    };
    // Runs once the tag's value has been read, then clears the flag so later items are not tested.
    checks.item = [&](const std::string*, const ParsedJson& value) -> JsonOuterChecks::Verdict {
        if (!reading_tag) return {};
        reading_tag = false;
        return tag_fault(value, tag);
    };

    auto parsed = parse_json(text, &checks);
    if (!parsed.ok()) return parsed.error().text();
    const ParsedJson& root = parsed.value();

    // A scalar root is refused, with the position taken at the end of that value.
    if (!root.as_object() && !root.as_array())
        return with_position(
            text, Fault{bf::invalid_type(describe_json_value(root), "internally tagged enum IncomingMsg"), root.end});
    // An object with no "type" key or an empty array gives this fault, placed at the root's end.
    if (!tag) return with_position(text, Fault{bf::missing_field("type"), root.end});
    Read message = message_from(root, *tag);
    // Faults in the message's body carry no position, and they are reported before any trailing
    // text.
    if (!message.ok()) return message;

    json::Scanner rest(text);
    // Moves a scanner to the root's end, so that only what follows the value is looked at. Any
    // non-blank character there, as in {"type":"CHECK"} x, is refused at its own offset.
    for (std::size_t i = 0; i < root.end; ++i) rest.eat();
    if (rest.peek_after_blanks() != -1)
        return with_position(text, Fault{std::string(json::msg::trailing_characters), rest.peek_offset()});
    return message;
}

}  // namespace norvex::cloud
