// The pieces of configuration loading, as pure functions over text and a
// variable lookup, so they can be checked without the real environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "config/config.hpp"

namespace norvex {

// A variable's value, or nothing when it is unset (or not valid Unicode).
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
using KeyValue = std::pair<std::string, std::string>;

// Where a working-directory .env file's reading stopped: the 1-based number
// of a malformed line, of the start of an unclosed quoted value, or of a line
// that is not UTF-8, and why.
struct DotenvFault {
    std::size_t line = 0;
    DotenvStop why = DotenvStop::KeyOrEquals;
    bool operator==(const DotenvFault&) const = default;
};

// One pair of a working-directory .env file, as the reader hands it on.
struct DotenvPair {
    std::string key;
    std::optional<std::string> value;  // nothing: too long for its variable, the line is passed over
    std::size_t line = 0;              // where the pair begins
    std::size_t last_line = 0;         // where its value ends: a quoted value may go on over lines
    // A control character stood between "=" and the value's text: what looks
    // like this line's value may be the text of the next (a lone CR as a line
    // end). Also a value that took such a value of the file's by "$".
    bool after_control = false;
};
using DotenvApply = std::function<void(const DotenvPair& pair)>;

// Reads the text of a working-directory .env file. `apply` receives each
// pair in file order; "$NAME" and "${NAME}" take their value from `lookup`,
// else from the last value the file gave that name before, else nothing.
// A value longer than its variable can hold (env::max_value_length) comes as
// nothing; a later "$" of that name makes a value too long as well.
// Reading ends at the first line that does not read, which is returned;
// pairs before it were applied. Reading also ends at the pair whose key and
// value, as built, would take the file past `total_limit` bytes in all
// (DotenvStop::TooMuchInTotal), before that value is built in full.
std::optional<DotenvFault> parse_dotenv(std::string_view text, const EnvLookup& lookup, const DotenvApply& apply,
                                        std::size_t total_limit = kMaxFileTotal);

// The pairs of the configuration file's text (valid UTF-8), in file order:
// one "key = value" per line, trimmed, one pair of matching quotes dropped.
std::vector<KeyValue> parse_config_file(std::string_view text);

// One line of the configuration file: as written but without its line end
// ("\n" or "\r\n"), its 1-based number, and what the reader makes of it.
struct ConfigFileLine {
    enum class Kind {
        Blank,    // nothing but white space
        Comment,  // "#" first
        NoKey,    // no "=", or nothing before it: passed over
        Pair,
    };
    std::string_view line;
    KeyValue pair;  // for a Pair
    std::size_t number = 0;
    Kind kind = Kind::Pair;
    // A Pair whose value is not empty and had a control character trimmed
    // from before it: it may be the text of the next line.
    bool after_control = false;
};

// Takes the first line off `text` and gives it without its line end ("\n",
// or "\r\n": a CR that no line feed follows stays in the line).
std::string_view take_line(std::string_view& text);

// What the reader makes of one line, as written without its line end.
ConfigFileLine read_config_line(std::string_view line, std::size_t number);

// Hands every line of the text to `visit`, in order.
void scan_config_file(std::string_view text, const std::function<void(const ConfigFileLine&)>& visit);
// The lines that give a pair, in order.
std::vector<ConfigFileLine> config_file_lines(std::string_view text);

// The line of the configuration file's text that sets the variable `name`
// when the driver loads it: the first whose key names that variable by the
// environment's rule (env::same_name). Nothing when no line does, or when the
// text is not UTF-8 (the driver then reads nothing of the file).
std::optional<std::string_view> config_file_line_for(std::string_view text, std::string_view name);

// For a key that is no setting's name (is_setting_name): the setting's name
// that it holds, case aside and invisible characters (a byte-order mark, a
// zero-width space, ...) left out, as `set MCF_MOCK` or `mcf_mock` on Linux
// do; else the empty text when it begins as settings do (DEVICE_, DRIVER_,
// MCF_, case aside); else nothing: a key of another program's.
std::optional<std::string> setting_looked_like(std::string_view key);

// The bytes of a value that count toward its file's total (kMaxFileTotal):
// all of one the variable can hold (`limit`, by env::value_length); of a
// longer one, those up to the byte that passes the limit, as a value is
// built a byte at a time and no further.
std::size_t bytes_counted(std::string_view value, std::size_t limit);

// One optional "+" then ASCII digits only, at most `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

// Builds the record from the variables, defaults for those unset. `notices`
// receives, in key order, each value that was replaced by its default or that
// cannot serve (see ConfigNotice). A value that may hold another line's text
// (a control character in it, or its name in `after_control`: a file line
// had one before it) is never shown, and a port, id, address or URL of that
// kind is not used: each is shown by the start-up lines or the answers.
DriverConfig config_from(const EnvLookup& lookup);
DriverConfig config_from(const EnvLookup& lookup, std::vector<ConfigNotice>& notices,
                         const std::vector<std::string>& after_control = {});

// `base` joined with kestrum\vantrel\config\.env by the Windows rule.
std::string config_path_under(std::string_view base);

}  // namespace norvex
