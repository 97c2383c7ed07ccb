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

#include "config/config.hpp"

namespace norvex {

// A variable's value, or nothing when it is unset (or not valid Unicode).
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
using KeyValue = std::pair<std::string, std::string>;

// Reads the text of a working-directory .env file. `apply` receives each
// pair in file order; "$NAME" and "${NAME}" take their value from `lookup`,
// else from the last value the file gave that name before, else nothing.
// Returns the 1-based number of the line where reading stopped (a malformed
// line, the start of an unclosed quoted value, or a line that is not UTF-8),
// or nothing when the whole text was read. Pairs before that line were applied.
std::optional<std::size_t> parse_dotenv(std::string_view text, const EnvLookup& lookup,
                                        const std::function<void(const std::string& key, const std::string& value)>& apply);

// The pairs of the configuration file's text (valid UTF-8), in file order:
// one "key = value" per line, trimmed, one pair of matching quotes dropped.
std::vector<KeyValue> parse_config_file(std::string_view text);

// One pair of the configuration file with the line it comes from, as written
// but without its line end ("\n" or "\r\n").
struct ConfigFileLine {
    std::string_view line;
    KeyValue pair;
};
std::vector<ConfigFileLine> config_file_lines(std::string_view text);

// The line of the configuration file's text that sets the variable `name`
// when the driver loads it: the first whose key names that variable by the
// environment's rule (env::same_name). Nothing when no line does, or when the
// text is not UTF-8 (the driver then reads nothing of the file).
std::optional<std::string_view> config_file_line_for(std::string_view text, std::string_view name);

// One optional "+" then ASCII digits only, at most `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

// Builds the record from the variables, defaults for those unset.
DriverConfig config_from(const EnvLookup& lookup);

// `base` joined with kestrum\vantrel\config\.env by the Windows rule.
std::string config_path_under(std::string_view base);

}  // namespace norvex
