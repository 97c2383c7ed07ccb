// The endpoint URL: its parts for a connection, and its form for the log.
#include "cloud/url.hpp"

#include <utility>  // before asio
#include <boost/asio/ip/address_v6.hpp>

#include "base/unicode_text.hpp"

namespace norvex::cloud {

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool forbidden_host_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
        return true;
    default: return false;
    }
}
}  // namespace

Expected<ParsedUrl, std::string> parse_url(std::string_view url) {
    ParsedUrl out;
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0]))
        return std::string("relative URL without a base");
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return std::string("relative URL without a base");
        out.scheme.push_back(text::ascii_lower(c));
    }
    std::size_t start = colon + 1;
    if (url.substr(start, 2) != "//") return std::string("empty host");
    start += 2;
    std::size_t auth_end = url.find_first_of("/?#", start);
    if (auth_end == std::string_view::npos) auth_end = url.size();
    std::string_view authority = url.substr(start, auth_end - start);

    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    out.host_header = std::string(authority);

    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority[0] == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::string("invalid IPv6 address");
        std::string inner(authority.substr(1, close - 1));
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(inner, ec);
        if (ec) return std::string("invalid IPv6 address");
        out.host = inner;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::string("invalid IPv6 address");
            has_port = true;
            port_text = after.substr(1);
        }
    } else {
        std::size_t pc = authority.rfind(':');
        std::string_view host = authority;
        if (pc != std::string_view::npos) {
            host = authority.substr(0, pc);
            has_port = true;
            port_text = authority.substr(pc + 1);
        }
        if (host.empty()) return std::string("empty host");
        for (unsigned char c : host)
            if (forbidden_host_byte(c)) return std::string("invalid domain character");
        out.host = std::string(host);
    }
    if (has_port && !port_text.empty()) {
        unsigned long value = 0;
        for (char c : port_text) {
            if (!is_digit(c)) return std::string("invalid port number");
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535) return std::string("invalid port number");
        }
        out.port = static_cast<std::uint16_t>(value);
    } else if (has_port) {
        // "host:" writes no port.
        out.host_header.pop_back();
    }

    std::string_view rest = url.substr(auth_end);
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string target;
    if (rest.empty() || rest[0] != '/') target.push_back('/');
    target.append(rest);
    out.target = std::move(target);
    return out;
}

std::string url_for_log(std::string_view url) {
    // Found from the URL's outline alone, so that a URL that cannot be used
    // (a bad port, a bad host, no scheme) still hides its password. The user
    // information starts after the "//" that comes before any '@' (else at
    // the start) and runs to the URL's last '@': a password may hold '/', '?',
    // '#' or '@' unencoded, so no earlier character may end it. The password
    // is what follows the user information's first ':'.
    std::string out(url);
    std::size_t at = url.rfind('@');
    if (at == std::string_view::npos) return out;
    std::size_t start = 0;
    std::size_t slashes = url.find("//");
    if (slashes != std::string_view::npos && slashes < url.find('@')) start = slashes + 2;
    std::string_view userinfo = url.substr(start, at - start);
    std::size_t colon = userinfo.find(':');
    if (colon != std::string_view::npos && colon + 1 < userinfo.size())
        out.replace(start + colon + 1, userinfo.size() - colon - 1, "***");
    return out;
}

}  // namespace norvex::cloud
