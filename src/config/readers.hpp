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

// Receives a pair with the (first) line it was written on; the value is
// nothing when it is too long for its variable and the line is passed over.
using DotenvApply =
    std::function<void(const std::string& key, const std::optional<std::string>& value, std::size_t line)>;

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

// One optional "+" then ASCII digits only, at most `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

// Builds the record from the variables, defaults for those unset. `notices`
// receives, in key order, each value that was replaced by its default or that
// cannot serve (see ConfigNotice).
DriverConfig config_from(const EnvLookup& lookup);
DriverConfig config_from(const EnvLookup& lookup, std::vector<ConfigNotice>& notices);

// `base` joined with kestrum\vantrel\config\.env by the Windows rule.
std::string config_path_under(std::string_view base);

}  // namespace norvex
