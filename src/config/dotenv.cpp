// The working-directory .env reader.
//
// A line is `[export] KEY = value`; the value is a run of unquoted,
// '...' and "..." stretches. Unquoted text ends at a space or tab, after
// which only blanks and a "#" comment may follow. Backslash escapes and "$"
// substitution apply outside single quotes. Quoted text may span lines.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/environment.hpp"
#include "config/readers.hpp"
#include "base/unicode_text.hpp"

namespace norvex {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A value being built, measured as the environment measures it. Past the
// longest value its variable can hold it stops growing: substitutions can
// double a value line after line, so the bound must hold before the text is.
// The bytes offered also come out of the file's `room` (bytes_counted); once
// a piece does not fit there, the value stops growing too and the file is
// read no further.
class ValueText {
public:
    ValueText(std::size_t limit, std::size_t& room) : limit_(limit), room_(room) {}

    void append(std::string_view piece) {
        if (stopped()) return;
        const std::size_t left = limit_ - length_;
        const std::size_t length = env::value_length(piece);
        const std::size_t counted = length <= left ? piece.size() : bytes_counted(piece, left);
        if (counted > room_) {
            over_total_ = true;
            text_ = std::string();
            return;
        }
        room_ -= counted;
        if (length > left) {
            set_too_long();
            return;
        }
        length_ += length;
        text_.append(piece);
    }
    void append(char c) { append(std::string_view(&c, 1)); }
    void set_too_long() {
        too_long_ = true;
        text_ = std::string();
    }
    bool too_long() const { return too_long_; }
    bool over_total() const { return over_total_; }
    bool stopped() const { return too_long_ || over_total_; }
    const std::string& text() const { return text_; }

private:
    std::size_t limit_;
    std::size_t& room_;
    std::size_t length_ = 0;
    bool too_long_ = false;
    bool over_total_ = false;
    std::string text_;
};

class DotenvParser {
public:
    DotenvParser(std::string_view text, const EnvLookup& lookup, const DotenvApply& apply, std::size_t total_limit)
        : s_(text), lookup_(lookup), apply_(apply), room_(total_limit) {}

    // Where reading stopped, if it did before the end.
    std::optional<DotenvFault> run() {
        while (pos_ < s_.size()) {
            const std::size_t first_line = line_;
            skip_blanks();
            if (pos_ >= s_.size()) break;
            if (s_[pos_] == '\n') {
                next_line();
                continue;
            }
            if (s_[pos_] == '#') {
                skip_to_line_end();
                continue;
            }
            if (!entry()) return DotenvFault{first_line, why_};
        }
        return std::nullopt;
    }

private:
    bool at_line_end() const { return pos_ >= s_.size() || s_[pos_] == '\n'; }

    void next_line() {
        ++pos_;
        ++line_;
    }

    void skip_to_line_end() {
        while (!at_line_end()) ++pos_;
    }

    // White space other than the line feed.
    void skip_blanks() {
        while (!at_line_end()) {
            std::size_t len = 0;
            if (!text::is_white_space(text::decode_utf8(s_, pos_, len))) return;
            pos_ += len;
        }
    }

    bool only_blanks_from(std::size_t p) const {
        while (p < s_.size() && s_[p] != '\n') {
            std::size_t len = 0;
            if (!text::is_white_space(text::decode_utf8(s_, p, len))) return false;
            p += len;
        }
        return true;
    }

    // The end of the run of white space at `pos_` other than blanks and the
    // line feed (a carriage return, a no-break space, ...).
    std::size_t other_white_space_end() const {
        std::size_t p = pos_;
        while (p < s_.size() && s_[p] != '\n' && s_[p] != ' ' && s_[p] != '\t') {
            std::size_t len = 0;
            if (!text::is_white_space(text::decode_utf8(s_, p, len))) break;
            p += len;
        }
        return p;
    }

    std::string key() {
        const std::size_t start = pos_;
        if (pos_ >= s_.size() || !(is_ascii_letter(s_[pos_]) || s_[pos_] == '_')) return {};
        ++pos_;
        while (pos_ < s_.size() &&
               (is_ascii_letter(s_[pos_]) || is_ascii_digit(s_[pos_]) || s_[pos_] == '_' || s_[pos_] == '.')) {
            ++pos_;
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    bool fail(DotenvStop why) {
        why_ = why;
        return false;
    }

    bool entry() {
        const std::size_t first_line = line_;
        took_joined_ = false;
        std::string name = key();
        if (name.empty()) return fail(DotenvStop::KeyOrEquals);
        skip_blanks();
        if (name == "export" && pos_ < s_.size() && s_[pos_] != '=') {
            name = key();
            if (name.empty()) return fail(DotenvStop::KeyOrEquals);
            skip_blanks();
        }
        if (pos_ >= s_.size() || s_[pos_] != '=') return fail(DotenvStop::KeyOrEquals);
        ++pos_;
        const std::size_t after_equals = pos_;
        skip_blanks();
        const bool after_control = text::has_control(s_.substr(after_equals, pos_ - after_equals));
        if (name.size() > room_) return fail(DotenvStop::TooMuchInTotal);
        room_ -= name.size();
        ValueText out(env::max_value_length(name), room_);
        if (!at_line_end() && s_[pos_] == '#') {
            skip_to_line_end();
        } else if (!value(out)) {
            return false;
        }
        if (out.over_total()) return fail(DotenvStop::TooMuchInTotal);
        const std::size_t last_line = line_;
        if (pos_ < s_.size()) next_line();
        // A value too long for the environment skips its line; a later "$"
        // of the name still sees that the file gave it one.
        auto& given = file_values_[name];
        given = out.too_long() ? std::nullopt : std::optional<std::string>(out.text());
        const bool joined = (after_control || took_joined_) && !out.text().empty();
        if (joined)
            joined_.insert(name);
        else
            joined_.erase(name);
        apply_(DotenvPair{name, given, first_line, last_line, joined});
        return true;
    }

    // Reads the value up to the end of its (last) line.
    bool value(ValueText& out) {
        char quote = 0;  // the open quote, '\'' or '"', or 0 outside quotes
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (quote != '\'' && c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            if (quote != '\'' && c == '$') {
                if (!substitute(out)) return false;
                continue;
            }
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                } else {
                    if (c == '\n') ++line_;
                    out.append(c);
                }
                ++pos_;
                continue;
            }
            // Unquoted.
            if (c == '\n') return true;
            if (c == ' ' || c == '\t') {
                skip_blanks();
                if (!at_line_end() && s_[pos_] == '#') skip_to_line_end();
                return at_line_end() || fail(DotenvStop::TextAfterBlank);
            }
            // Other white space closes the value when only white space
            // follows it on the line, else it belongs to the value (taken as a
            // run, so that a long run is looked at once).
            if (const std::size_t run_end = other_white_space_end(); run_end > pos_) {
                if (only_blanks_from(run_end)) {
                    skip_to_line_end();
                    return true;
                }
                out.append(s_.substr(pos_, run_end - pos_));
                pos_ = run_end;
                continue;
            }
            if (c == '\'' || c == '"') {
                quote = c;
            } else {
                out.append(c);
            }
            ++pos_;
        }
        return quote == 0 || fail(DotenvStop::UnclosedQuote);
    }

    bool escape(ValueText& out) {
        if (pos_ + 1 >= s_.size()) return fail(DotenvStop::BadEscape);
        const char c = s_[pos_ + 1];
        switch (c) {
        case '\\':
        case '\'':
        case '"':
        case '$':
        case ' ':
            out.append(c);
            break;
        case 'n':
            out.append('\n');
            break;
        default:
            return fail(DotenvStop::BadEscape);
        }
        pos_ += 2;
        return true;
    }

    // At a "$": a name in braces, a name of letters and digits, or else a plain "$".
    bool substitute(ValueText& out) {
        const std::size_t start = pos_ + 1;
        if (start < s_.size() && s_[start] == '{') {
            const std::size_t close = s_.find_first_of("}\n", start + 1);
            if (close == std::string_view::npos || s_[close] != '}') return fail(DotenvStop::UnclosedBrace);
            append_variable(out, std::string(s_.substr(start + 1, close - start - 1)));
            pos_ = close + 1;
            return true;
        }
        std::size_t end = start;
        while (end < s_.size()) {
            std::size_t len = 0;
            if (!text::is_alphanumeric(text::decode_utf8(s_, end, len))) break;
            end += len;
        }
        if (end == start) {
            out.append('$');
        } else {
            append_variable(out, std::string(s_.substr(start, end - start)));
        }
        pos_ = end;
        return true;
    }

    // The variable's value in the environment, else the file's last value
    // for it, else nothing.
    // A value the file gave after a control character passes that on.
    void append_variable(ValueText& out, const std::string& name) {
        if (out.stopped()) return;
        const auto it = file_values_.find(name);
        if (auto v = lookup_(name)) {
            if (it != file_values_.end() && it->second == v && joined_.contains(name)) took_joined_ = true;
            out.append(*v);
            return;
        }
        if (it == file_values_.end()) return;
        if (joined_.contains(name)) took_joined_ = true;
        if (it->second)
            out.append(*it->second);
        else
            out.set_too_long();
    }

    std::string_view s_;
    const EnvLookup& lookup_;
    const DotenvApply& apply_;
    DotenvStop why_ = DotenvStop::KeyOrEquals;  // why the last entry failed
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t room_;  // bytes the file may still set in all
    std::map<std::string, std::optional<std::string>> file_values_;  // nothing: too long to hold
    std::set<std::string> joined_;  // names whose file value may hold another line's text (DotenvPair::after_control)
    bool took_joined_ = false;      // the entry being read took such a value by "$"
};

}  // namespace

std::optional<DotenvFault> parse_dotenv(std::string_view text, const EnvLookup& lookup, const DotenvApply& apply,
                                        std::size_t total_limit) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());

    // Only whole lines before the first one that is not UTF-8 are read.
    const std::size_t valid = text::utf8_valid_prefix(text);
    std::optional<DotenvFault> not_utf8;
    if (valid < text.size()) {
        const std::size_t last_break = text.rfind('\n', valid);
        text = text.substr(0, last_break == std::string_view::npos ? 0 : last_break + 1);
        not_utf8 = DotenvFault{static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
                               DotenvStop::NotUtf8};
    }
    if (auto stop = DotenvParser(text, lookup, apply, total_limit).run()) return stop;
    return not_utf8;
}

}  // namespace norvex
