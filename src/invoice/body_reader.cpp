/*
 * Reads a request body into a BillInput in one pass over the text, without building a tree first.
 * BodyReader routes each value through the field tables in bill_fields: read_record picks the
 * object or array form, read_field visits the member pointer, and the read_member overloads read
 * text, numbers, optionals or lists. A path of keys and indices grows and shrinks as the reader
 * descends. The first fault stops the walk and records its class, message, the live path and a
 * byte offset, which run then turns into line and column; values of keys not in the tables are
 * only checked for grammar and skipped.
 */
#include "invoice/body_reader.hpp"

#include <array>
#include <type_traits>

#include "invoice/bill_fields.hpp"
#include "json/scanner.hpp"

namespace norvex {

// The path prints only when some segment is a key or index. Keys are joined with dots, indices
// attach with no dot, and unnamed segments show as "?". For example, the path products, [2], price
// gives "products[2].price: " before the message.
std::string ReadFault::text() const {
    std::string out;
    bool named = false;
    for (const auto& seg : path) named = named || seg.kind != PathSegment::Kind::Unnamed;
    if (named) {
        bool first = true;
        for (const auto& seg : path) {
            if (seg.kind != PathSegment::Kind::Index && !first) out.push_back('.');
            switch (seg.kind) {
            case PathSegment::Kind::Key: out += seg.key; break;
            case PathSegment::Kind::Index:
                out.push_back('[');
                out += std::to_string(seg.index);
                out.push_back(']');
                break;
            case PathSegment::Kind::Unnamed: out += "?"; break;
            }
            first = false;
        }
        out += ": ";
    }
    out += message;
    out += json::position_suffix({line, column});
    return out;
}

namespace {

namespace msg = json::msg;
namespace bf = bill_fields;
using Step = json::Scanner::Step;

// Reads the records straight from the text, one pass, no document. The
// records nest three levels at most, so reading them recurses that deep
// only; the values of unlisted keys are skipped with a stack of their own.
class BodyReader {
public:
    explicit BodyReader(std::string_view text) : s_(text) {}

    // The byte offset kept by fault() is converted to line and column only here, once, over the
    // whole text.
    Expected<BillInput, ReadFault> run() {
        BillInput bill;
        if (!read_record(bill)) {
            auto pos = json::position_at(s_.text(), fault_offset_);
            fault_.line = pos.line;
            fault_.column = pos.column;
            return std::move(fault_);
        }
        return bill;
    }

private:
    // --- the path: segments are reused so that walking allocates little ---
    void push_key(std::string_view key) {
        auto& seg = next_segment();
        seg.kind = PathSegment::Kind::Key;
        seg.key.assign(key);
    }
    void push_index(std::size_t index) {
        auto& seg = next_segment();
        seg.kind = PathSegment::Kind::Index;
        seg.index = index;
    }
    // Each push must be matched by a pop on success. On failure the path is left as it is, so
    // fault() copies the place where reading stopped.
    void pop() { --depth_; }
    // Segments above depth_ stay allocated and are overwritten on reuse, so their key strings keep
    // their capacity; depth_ alone marks which segments are live.
    PathSegment& next_segment() {
        if (depth_ == segments_.size()) segments_.emplace_back();
        return segments_[depth_++];
    }

    // --- faults ---
    bool fault(ReadFault::Class cls, std::string message, std::size_t offset, bool unnamed = false) {
        fault_.cls = cls;
        fault_.message = std::move(message);
        // Only the live segments are copied. Stale keys or indices left in reused segments are
        // then cleared, so the fault's path compares equal to one built fresh.
        fault_.path.assign(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(depth_));
        for (auto& seg : fault_.path) {
            if (seg.kind != PathSegment::Kind::Key) seg.key.clear();
            if (seg.kind != PathSegment::Kind::Index) seg.index = 0;
        }
        // The extra blank segment marks a fault between an object's members, where no key has been
        // read yet.
        if (unnamed) fault_.path.push_back(PathSegment{});
        fault_offset_ = offset;
        return false;
    }
    bool syntax(std::string_view message, std::size_t offset) {
        return fault(ReadFault::Class::Syntax, std::string(message), offset);
    }
    // A fault found while looking for an object's next member: the object's
    // path plus one unnamed segment.
    bool syntax_in_member(std::string_view message, std::size_t offset) {
        return fault(ReadFault::Class::Syntax, std::string(message), offset, true);
    }
    // Uses the scanner's own message and offset rather than the reader's current index.
    bool scanner_fault() { return syntax(s_.fault_message(), s_.fault_offset()); }
    // Mapping faults are placed at the scanner's current index, which is past whatever has been
    // read so far.
    bool data(std::string message) { return fault(ReadFault::Class::Data, std::move(message), s_.index()); }

    // A value of a kind its place does not take: read it far enough to show
    // it, then fail. Arrays and objects are not entered.
    bool invalid_type(std::string_view expected) {
        std::string shown;
        int b = s_.peek();
        switch (b) {
        case 'n':
        case 't':
        case 'f': {
            json::Literal literal;
            if (!s_.parse_literal(literal)) return scanner_fault();
            shown = json::describe_literal(literal);
            break;
        }
        case '"': {
            s_.eat();
            std::string text;
            if (!s_.parse_string(&text)) return scanner_fault();
            shown = json::describe_string(text);
            break;
        }
        // Containers are named by kind and not consumed, since reading ends with this fault
        // anyway.
        case '[': shown = "sequence"; break;
        case '{': shown = "map"; break;
        default:
            if (b == '-' || (b >= '0' && b <= '9')) {
                json::Number n;
                if (!s_.parse_number(n)) return scanner_fault();
                shown = json::describe_number(n);
                break;
            }
            // A byte that cannot start any value is a grammar fault, not a type fault.
            return syntax(msg::expected_value, s_.peek_offset());
        }
        // For a literal, string or number the offset lands just past the shown value; for a
        // bracket it lands at the bracket.
        return data(bf::invalid_type(shown, expected));
    }

    // --- values by field type; each starts before the value's blanks ---
    bool read_text(std::string& out) {
        int b = s_.peek_after_blanks();
        // A peek result of -1 means the text ended where a value was due.
        if (b == -1) return syntax(msg::eof_value, s_.peek_offset());
        if (b != '"') return invalid_type(bf::expecting_text);
        s_.eat();
        // The opening quote must already be eaten before parse_string is called.
        return s_.parse_string(&out) || scanner_fault();
    }

    bool read_number(double& out) {
        int b = s_.peek_after_blanks();
        if (b == -1) return syntax(msg::eof_value, s_.peek_offset());
        // Only a minus sign or a digit can start a number, so a quoted number is refused as a type
        // fault naming f64.
        if (b != '-' && !(b >= '0' && b <= '9')) return invalid_type(bf::expecting_number);
        json::Number n;
        if (!s_.parse_number(n)) return scanner_fault();
        out = n.as_double();
        return true;
    }

    template <class E>
    bool read_list(std::vector<E>& out) {
        int b = s_.peek_after_blanks();
        if (b == -1) return syntax(msg::eof_value, s_.peek_offset());
        if (b != '[') return invalid_type(bf::expecting_list);
        s_.eat();
        for (std::size_t i = 0;; ++i) {
            // The flag tells the scanner whether this is the list's first element.
            auto step = s_.next_element(i == 0);
            if (step == Step::Fault) return scanner_fault();
            if (step == Step::End) break;
            // The index is pushed before the element is read, so a fault inside it is named like
            // payments[1].amount.
            push_index(i);
            E element;
            if (!read_record(element)) return false;
            pop();
            out.push_back(std::move(element));
        }
        // An End step leaves the closing bracket under the cursor; it is eaten here.
        s_.eat();  // ']'
        return true;
    }

    template <class R>
    bool read_field(R& record, const bf::Field<R>& field) {
        // Visiting the member pointer selects the read_member overload for that field's type, and
        // record.*member binds the field itself.
        return std::visit([&](auto member) { return read_member(record.*member); }, field.member);
    }
    bool read_member(std::string& v) { return read_text(v); }
    bool read_member(double& v) { return read_number(v); }
    // An optional field: null leaves it empty; anything else is read as
    // the field's type, refusals named by that type.
    template <class T>
    bool read_member(std::optional<T>& out) {
        // Only a leading 'n' is taken as null. true or false fall through to the inner reader and
        // are refused there as the wrong type.
        if (s_.peek_after_blanks() == 'n') {
            json::Literal literal;
            if (!s_.parse_literal(literal)) return scanner_fault();
            out.reset();
            return true;
        }
        // The value is read into a temporary, so the optional changes only when reading succeeds.
        T value{};
        if (!read_member(value)) return false;
        out = std::move(value);
        return true;
    }

    template <class E>
    bool read_member(std::vector<E>& v) {
        return read_list(v);
    }

    template <class R>
    bool read_record(R& record) {
        // Every record accepts both forms: an object keyed by field name, or an array read by
        // field position.
        int b = s_.peek_after_blanks();
        if (b == -1) return syntax(msg::eof_value, s_.peek_offset());
        if (b == '{') return read_object_form(record);
        if (b == '[') return read_array_form(record);
        return invalid_type(bf::Record<R>::expecting);
    }

    template <class R>
    bool read_object_form(R& record) {
        const auto& fields = bf::Record<R>::fields;
        // One flag per field in the table, all false at the start.
        std::array<bool, std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>> seen{};
        s_.eat();  // '{'
        for (bool first = true;; first = false) {
            auto step = s_.next_member(first);
            // Faults while looking for the next member or reading its key get the extra unnamed
            // segment, shown as "?" in the path.
            if (step == Step::Fault) return syntax_in_member(s_.fault_message(), s_.fault_offset());
            if (step == Step::End) break;
            if (!s_.parse_string(&key_)) return syntax_in_member(s_.fault_message(), s_.fault_offset());

            const std::size_t index = bf::find_field<R>(key_);
            // Unknown keys are never marked, so they may repeat; a known key that appears twice
            // fails before its second value is read.
            if (index < fields.size() && seen[index]) {
                // Raised before the value is read, once the blanks after the
                // key are behind the reader.
                s_.peek_after_blanks();
                return data(bf::duplicate_field(fields[index].name));
            }
            // A missing colon is a plain scanner fault, raised before the key is pushed onto the
            // path.
            if (!s_.parse_colon()) return scanner_fault();

            push_key(key_);
            if (index < fields.size()) {
                if (!read_field(record, fields[index])) return false;
                // A field is marked only after its value is read successfully.
                seen[index] = true;
            } else if (!skip_value()) {
                return false;
            }
            pop();
        }
        s_.eat();  // '}'
        // This check runs after the closing brace is eaten, so the offset points just past the
        // object. The first missing required field in table order is the one named.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required()) return data(bf::missing_field(fields[i].name));
        }
        return true;
    }

    template <class R>
    bool read_array_form(R& record) {
        const auto& fields = bf::Record<R>::fields;
        s_.eat();  // '['
        // Reading stops after fields.size() elements, whatever follows.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto step = s_.next_element(i == 0);
            if (step == Step::Fault) return scanner_fault();
            if (step == Step::End) {
                // Ending early is allowed only at or past min_array_length. A BillInput array of
                // 18 elements gives "invalid length 18, expected struct BillInput with 20
                // elements", while 19 elements leaves supplementary_info empty. The bracket is
                // eaten first, so the offset is just past it.
                if (i >= bf::Record<R>::min_array_length) break;
                s_.eat();  // ']'
                return data(bf::invalid_length(i, bf::Record<R>::with_count));
            }
            push_index(i);
            if (!read_field(record, fields[i])) return false;
            pop();
        }
        // After the last field the array must close.
        int b = s_.peek_after_blanks();
        if (b == ']') {
            s_.eat();
            return true;
        }
        if (b == -1) return syntax(msg::eof_list, s_.peek_offset());
        // An extra element is a grammar fault here, not a length fault. A comma then a closing
        // bracket reports a trailing comma; any other byte reports trailing characters at its
        // position.
        if (b == ',') {
            s_.eat();
            if (s_.peek_after_blanks() == ']') return syntax(msg::trailing_comma, s_.peek_offset());
        }
        return syntax(msg::trailing_characters, s_.peek_offset());
    }

    // Checks one value of any depth for the grammar only and steps over it.
    // Open brackets are kept on skip_stack_, never on the call stack.
    bool skip_value() {
        // Holds one character, '[' or '{', per open container; it is cleared at each call, and the
        // buffer is reused across calls.
        std::string& stack = skip_stack_;
        stack.clear();
        for (;;) {
            // A value is due here.
            bool opened = false;
            int b = s_.peek_after_blanks();
            switch (b) {
            case -1: return syntax(msg::eof_value, s_.peek_offset());
            case 'n':
            case 't':
            case 'f': {
                json::Literal literal;
                if (!s_.parse_literal(literal)) return scanner_fault();
                break;
            }
            case '"':
                s_.eat();
                if (!s_.parse_string(nullptr)) return scanner_fault();
                break;
            case '[':
            case '{':
                s_.eat();
                stack.push_back(static_cast<char>(b));
                opened = true;
                break;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                if (!s_.skip_number()) return scanner_fault();
                break;
            default: return syntax(msg::expected_value, s_.peek_offset());
            }
            // What follows a value or an opening bracket.
            for (;;) {
                // This loop closes as many containers as end at this point. Once the stack is
                // empty, the skipped value is complete.
                if (stack.empty()) return true;
                const bool in_array = stack.back() == '[';
                // opened is true right after a bracket was eaten, so the scanner treats what
                // follows as the container's first entry, and an empty container closes at once.
                auto step = in_array ? s_.next_element(opened) : s_.next_member(opened);
                if (step == Step::Fault) return scanner_fault();
                if (step == Step::End) {
                    s_.eat();
                    stack.pop_back();
                    opened = false;
                    continue;
                }
                // Inside an object, each value must be preceded by a key string and a colon, both
                // checked and discarded.
                if (!in_array && !(s_.parse_string(nullptr) && s_.parse_colon())) return scanner_fault();
                break;  // a value is due
            }
        }
    }

    json::Scanner s_;
    std::vector<PathSegment> segments_;
    // The number of live path segments; segments_ may hold more.
    std::size_t depth_ = 0;
    // Reused buffer for each member key read by the object form.
    std::string key_;
    std::string skip_stack_;
    ReadFault fault_;
    // Byte offset of the fault, converted to line and column in run.
    std::size_t fault_offset_ = 0;
};

}  // namespace

// A fresh reader per body, so no state carries over from one call to the next.
Expected<BillInput, ReadFault> read_bill_input_json(std::string_view body) { return BodyReader(body).run(); }

}  // namespace norvex
