// The configuration file's reader and the rules that turn variables into the record.
#include "base/environment.hpp"
#include "config/readers.hpp"
#include "base/unicode_text.hpp"

namespace norvex {

std::vector<ConfigFileLine> config_file_lines(std::string_view text) {
    std::vector<ConfigFileLine> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view raw = text.substr(0, lf);
        if (lf == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(lf + 1);
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        }
        const std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = text::trim(line.substr(0, eq));
        if (key.empty()) continue;
        std::string_view value = text::trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        lines.push_back({raw, {std::string(key), std::string(value)}});
    }
    return lines;
}

std::vector<KeyValue> parse_config_file(std::string_view text) {
    std::vector<KeyValue> pairs;
    for (auto& entry : config_file_lines(text)) pairs.push_back(std::move(entry.pair));
    return pairs;
}

std::optional<std::string_view> config_file_line_for(std::string_view text, std::string_view name) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    // The loader sets a variable only while it is unset: the first line wins.
    for (const auto& entry : config_file_lines(text)) {
        if (env::same_name(entry.pair.first, name)) return entry.line;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (max - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

DriverConfig config_from(const EnvLookup& lookup) {
    DriverConfig c;
    if (auto v = lookup("DEVICE_PORT")) c.device_port = std::move(*v);
    if (auto v = lookup("DEVICE_VID")) c.device_vid = text::to_upper(*v);
    if (auto v = lookup("DEVICE_PID")) c.device_pid = text::to_upper(*v);
    if (auto v = lookup("DEVICE_BAUD")) {
        if (auto n = parse_decimal(*v, 0xFFFFFFFFu)) c.device_baud = static_cast<std::uint32_t>(*n);
    }
    if (auto v = lookup("DRIVER_PORT")) {
        if (auto n = parse_decimal(*v, 0xFFFFu)) c.driver_port = static_cast<std::uint16_t>(*n);
    }
    if (auto v = lookup("DRIVER_HOST")) c.driver_host = std::move(*v);
    if (auto v = lookup("DRIVER_CORS_ORIGINS")) {
        std::string_view rest = *v;
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::string_view piece = text::trim(rest.substr(0, comma));
            if (!piece.empty()) c.cors_origins.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (auto v = lookup("MCF_MOCK")) c.mcf_mock = *v == "1" || *v == "true";
    if (auto v = lookup("DRIVER_MODE")) c.driver_mode = text::to_lower(*v) == "cloud" ? DriverMode::Cloud : DriverMode::Local;
    if (auto v = lookup("DRIVER_WSS_URL")) c.wss_url = std::move(*v);
    if (auto v = lookup("DRIVER_API_KEY")) c.api_key = std::move(*v);
    return c;
}

std::string config_path_under(std::string_view base) {
    constexpr std::string_view relative = "kestrum\\vantrel\\config\\.env";
    std::string path(base);
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += relative;
    return path;
}

}  // namespace norvex
