// The parts of the cloud endpoint URL that a connection uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norvex::cloud {

struct ParsedUrl {
    std::string scheme;       // lower case
    std::string host;         // an IPv6 literal without its brackets
    std::string host_header;  // the authority without user information, as written
    std::optional<std::uint16_t> port;  // when the URL writes one
    std::string target;       // path and query as written, "/" for an empty path
};

// The parsed URL, or why it cannot be used ("empty host", ...).
Expected<ParsedUrl, std::string> parse_url(std::string_view url);

// The URL as a log line shows it: as written, but for a password in it,
// whether or not the URL can be parsed.
std::string url_for_log(std::string_view url);

}  // namespace norvex::cloud
