// The working-directory .env reader.
//
// A line is `[export] KEY = value`; the value is a run of unquoted,
// '...' and "..." stretches. Unquoted text ends at a space or tab, after
// which only blanks and a "#" comment may follow. Backslash escapes and "$"
// substitution apply outside single quotes. Quoted text may span lines.
#include <algorithm>
#include <map>

#include "config/readers.hpp"
#include "base/unicode_text.hpp"

namespace norvex {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

class DotenvParser {
public:
    DotenvParser(std::string_view text, const EnvLookup& lookup,
                 const std::function<void(const std::string&, const std::string&)>& apply)
        : s_(text), lookup_(lookup), apply_(apply) {}

    // Success at the end of the text, else the line where reading stopped.
    Expected<void, DotenvFault> run() {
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
            if (!entry()) return DotenvFault{first_line};
        }
        return {};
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

    bool entry() {
        std::string name = key();
        if (name.empty()) return false;
        skip_blanks();
        if (name == "export" && pos_ < s_.size() && s_[pos_] != '=') {
            name = key();
            if (name.empty()) return false;
            skip_blanks();
        }
        if (pos_ >= s_.size() || s_[pos_] != '=') return false;
        ++pos_;
        skip_blanks();
        std::string out;
        if (!at_line_end() && s_[pos_] == '#') {
            skip_to_line_end();
        } else if (!value(out)) {
            return false;
        }
        if (pos_ < s_.size()) next_line();
        file_values_[name] = out;
        apply_(name, out);
        return true;
    }

    // Reads the value up to the end of its (last) line.
    bool value(std::string& out) {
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
                    out += c;
                }
                ++pos_;
                continue;
            }
            // Unquoted.
            if (c == '\n') return true;
            if (c == ' ' || c == '\t') {
                skip_blanks();
                if (!at_line_end() && s_[pos_] == '#') skip_to_line_end();
                return at_line_end();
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
                out += c;
            }
            ++pos_;
        }
        return quote == 0;
    }

    bool escape(std::string& out) {
        if (pos_ + 1 >= s_.size()) return false;
        const char c = s_[pos_ + 1];
        switch (c) {
        case '\\':
        case '\'':
        case '"':
        case '$':
        case ' ':
            out += c;
            break;
        case 'n':
            out += '\n';
            break;
        default:
            return false;
        }
        pos_ += 2;
        return true;
    }

    // At a "$": a name in braces, a name of letters and digits, or else a plain "$".
    bool substitute(std::string& out) {
        const std::size_t start = pos_ + 1;
        if (start < s_.size() && s_[start] == '{') {
            const std::size_t close = s_.find_first_of("}\n", start + 1);
            if (close == std::string_view::npos || s_[close] != '}') return false;
            out += resolve(std::string(s_.substr(start + 1, close - start - 1)));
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
            out += '$';
        } else {
            out += resolve(std::string(s_.substr(start, end - start)));
        }
        pos_ = end;
        return true;
    }

    std::string resolve(const std::string& name) const {
        if (auto v = lookup_(name)) return *v;
        const auto it = file_values_.find(name);
        return it != file_values_.end() ? it->second : std::string();
    }

    std::string_view s_;
    const EnvLookup& lookup_;
    const std::function<void(const std::string&, const std::string&)>& apply_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::map<std::string, std::string> file_values_;
};

}  // namespace

Expected<void, DotenvFault> parse_dotenv(std::string_view text, const EnvLookup& lookup,
                                         const std::function<void(const std::string&, const std::string&)>& apply) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());

    // Only whole lines before the first one that is not UTF-8 are read.
    const std::size_t valid = text::utf8_valid_prefix(text);
    Expected<void, DotenvFault> read_whole;
    if (valid < text.size()) {
        const std::size_t last_break = text.rfind('\n', valid);
        text = text.substr(0, last_break == std::string_view::npos ? 0 : last_break + 1);
        read_whole = DotenvFault{static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1};
    }
    DotenvParser parser(text, lookup, apply);
    if (auto read = parser.run(); !read.ok()) return read;
    return read_whole;
}

}  // namespace norvex
