/*
 * Parses JSON text into a ParsedJson tree, recording for each value the byte range it spans. The
 * shared scanner supplies the tokens, and the first fault's offset is turned into line and column.
 * Nesting is limited to a fixed depth. Optional JsonOuterChecks run only for the direct items of
 * the root array or object: before each item, after each key, and after each item is parsed. A
 * refused verdict ends parsing with its error placed at the scanner's current index.
 */
#include "json/parse.hpp"

#include "json/scanner.hpp"

namespace norvex {

// Just the message and its position, with no path, unlike ReadFault.
std::string JsonParseError::text() const {
    return message + json::position_suffix({line, column});
}

namespace {

namespace msg = json::msg;
using Step = json::Scanner::Step;

// Recursive descent; the depth is bounded by the recursion limit, so the
// call stack stays small whatever the text.
class Parser {
public:
    // checks may be null, in which case no outer checks run.
    Parser(std::string_view text, const JsonOuterChecks* checks) : s_(text), checks_(checks) {}

    Expected<ParsedJson, JsonParseError> run() {
        ParsedJson root;
        if (!parse_value(root, true)) {
            JsonParseError err;
            err.message = message_;
            err.offset = offset_;
            auto pos = json::position_at(s_.text(), offset_);
            err.line = pos.line;
            err.column = pos.column;
            return err;
        }
        return root;
    }

private:
    bool fail(std::string message, std::size_t offset) {
        message_ = std::move(message);
        offset_ = offset;
        return false;
    }
    bool scanner_fault() { return fail(std::string(s_.fault_message()), s_.fault_offset()); }
    bool check(const JsonOuterChecks::Verdict& verdict) {
        return verdict.ok() || fail(verdict.error(), s_.index());
    }

    bool check_before(const std::string* key) {
        // With no checks, or no before_item hook, every item passes. The hook gets the item's
        // first byte after blanks, or -1 at the end of the text.
        if (!checks_ || !checks_->before_item) return true;
        int b = s_.peek_after_blanks();
        return check(checks_->before_item(key, b));
    }

    bool parse_value(ParsedJson& out, bool outer) {
        int b = s_.peek_after_blanks();
        // begin is taken after the blanks, so it points at the value's first byte; end is taken
        // once the value has been read.
        out.begin = s_.index();
        switch (b) {
        case -1: return fail(std::string(msg::eof_value), s_.peek_offset());
        case 'n':
        case 't':
        case 'f': {
            json::Literal literal;
            if (!s_.parse_literal(literal)) return scanner_fault();
            if (literal == json::Literal::Null) {
                out.value = nullptr;
            } else {
                out.value = literal == json::Literal::True;
            }
            break;
        }
        case '"': {
            s_.eat();
            std::string text;
            if (!s_.parse_string(&text)) return scanner_fault();
            out.value = std::move(text);
            break;
        }
        case '[':
            // depth_ goes back down only after the container has been read completely.
            if (!enter()) return false;
            if (!parse_array(out, outer)) return false;
            --depth_;
            break;
        case '{':
            if (!enter()) return false;
            if (!parse_object(out, outer)) return false;
            --depth_;
            break;
        default:
            if (b == '-' || (b >= '0' && b <= '9')) {
                json::Number n;
                if (!s_.parse_number(n)) return scanner_fault();
                switch (n.kind) {
                case json::Number::Kind::Unsigned: out.value = n.u; break;
                case json::Number::Kind::Signed: out.value = n.i; break;
                case json::Number::Kind::Float: out.value = n.f; break;
                }
                break;
            }
            return fail(std::string(msg::expected_value), s_.peek_offset());
        }
        out.end = s_.index();
        return true;
    }

    // The bracket or brace at the cursor opens one more level.
    bool enter() {
        // depth_ counts open containers. The 128th nested container is refused at its bracket,
        // before the bracket is eaten, so at most 127 levels parse.
        if (++depth_ >= max_depth) return fail(std::string(msg::recursion_limit), s_.peek_offset());
        s_.eat();
        return true;
    }

    bool parse_array(ParsedJson& out, bool outer) {
        ParsedJson::Array items;
        for (bool first = true;; first = false) {
            auto step = s_.next_element(first);
            if (step == Step::Fault) return scanner_fault();
            if (step == Step::End) break;
            // Children are parsed with outer set to false, so the hooks see only the root's direct
            // items.
            if (outer && !check_before(nullptr)) return false;
            // The item is placed in the array before it is parsed, so it is filled in place.
            ParsedJson& item = items.emplace_back();
            if (!parse_value(item, false)) return false;
            if (outer && checks_ && checks_->item && !check(checks_->item(nullptr, item))) return false;
        }
        s_.eat();  // ']'
        out.value = std::move(items);
        return true;
    }

    bool parse_object(ParsedJson& out, bool outer) {
        ParsedJson::Object members;
        for (bool first = true;; first = false) {
            auto step = s_.next_member(first);
            if (step == Step::Fault) return scanner_fault();
            if (step == Step::End) break;
            JsonMember& member = members.emplace_back();
            if (!s_.parse_string(&member.key)) return scanner_fault();
            // Marks the byte just past the key's closing quote.
            member.key_end = s_.index();
            if (outer && checks_ && checks_->key) {
                // The blanks after the key are skipped first, so a refused key is reported past
                // them, at the same spot the body reader uses for a duplicate key.
                s_.peek_after_blanks();
                if (!check(checks_->key(member.key))) return false;
            }
            if (!s_.parse_colon()) return scanner_fault();
            // The before_item hook gets the member's key; array items pass null instead.
            if (outer && !check_before(&member.key)) return false;
            if (!parse_value(member.value, false)) return false;
            if (outer && checks_ && checks_->item && !check(checks_->item(&member.key, member.value))) return false;
        }
        s_.eat();  // '}'
        out.value = std::move(members);
        return true;
    }

    static constexpr int max_depth = 128;

    json::Scanner s_;
    const JsonOuterChecks* checks_;
    int depth_ = 0;
    std::string message_;
    std::size_t offset_ = 0;
};


}  // namespace

Expected<ParsedJson, JsonParseError> parse_json(std::string_view text, const JsonOuterChecks* checks) {
    return Parser(text, checks).run();
}

// Numbers are rebuilt into a json::Number so they are described the same way the body reader
// describes raw numbers.
std::string describe_json_value(const ParsedJson& v) {
    struct Describe {
        std::string operator()(std::nullptr_t) const { return json::describe_literal(json::Literal::Null); }
        std::string operator()(bool b) const {
            return json::describe_literal(b ? json::Literal::True : json::Literal::False);
        }
        std::string operator()(std::uint64_t u) const {
            json::Number n;
            n.kind = json::Number::Kind::Unsigned;
            n.u = u;
            return json::describe_number(n);
        }
        std::string operator()(std::int64_t i) const {
            json::Number n;
            n.kind = json::Number::Kind::Signed;
            n.i = i;
            return json::describe_number(n);
        }
        std::string operator()(double d) const {
            json::Number n;
            n.kind = json::Number::Kind::Float;
            n.f = d;
            return json::describe_number(n);
        }
        std::string operator()(const std::string& s) const { return json::describe_string(s); }
        // Containers are named by kind only, without their contents.
        std::string operator()(const ParsedJson::Array&) const { return "sequence"; }
        std::string operator()(const ParsedJson::Object&) const { return "map"; }
    };
    return std::visit(Describe{}, v.value);
}


}  // namespace norvex
