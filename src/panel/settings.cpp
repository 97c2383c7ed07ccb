/*
 * Turns the panel's key=value settings file into PanelSettings and back. Text is parsed into a
 * map, the known keys are copied into fields, and saving writes every field in a fixed order.
 * Saving keeps only the DRIVER_CORS_ORIGINS line from the current file and drops any other unknown
 * keys. A save first rejects values with line breaks and reads the current bytes; if that read
 * fails, nothing is written.
 */
#include "panel/settings.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/file_read.hpp"
#include "config/readers.hpp"
#include "base/unicode_text.hpp"

namespace norvex::panel {

std::string settings_file_path_for(const std::optional<std::string>& program_data) {
    // Without ProgramData the file is ".env", relative to the working directory.
    if (!program_data) return ".env";
    return config_path_under(*program_data);
}

std::string settings_file_path() { return settings_file_path_for(env::get("ProgramData")); }

std::unordered_map<std::string, std::string> parse_settings_text(std::string_view text) {
    std::unordered_map<std::string, std::string> out;
    // Text that is not valid UTF-8 yields an empty map, as if the file were empty.
    if (!text::is_valid_utf8(text)) return out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        // A last line without a newline takes the rest of the text.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = text::trim(line.substr(0, eq));
        std::string_view value = text::trim(line.substr(eq + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        // A later duplicate key overwrites an earlier one. Quotes are stripped at both ends in any
        // number: "\"a\"" gives a, "\"\"x" gives x.
        out[std::string(key)] = std::string(value);
    }
    return out;
}

std::unordered_map<std::string, std::string> read_settings_file(const std::string& path) {
    // Through a UTF-8 path object, so a folder name outside the ANSI code page
    // still opens on Windows.
    const auto content = files::read_regular_file(std::filesystem::path(std::u8string(path.begin(), path.end())));
    // A missing or unreadable file gives an empty map, so every field keeps its default.
    if (!content) return {};
    return parse_settings_text(*content);
}

namespace {

// The values the panel holds as edited text, with their keys.
constexpr std::pair<const char*, std::string PanelSettings::*> kTextValues[] = {
    {"DRIVER_HOST", &PanelSettings::host},       {"DRIVER_PORT", &PanelSettings::port},
    {"DEVICE_PORT", &PanelSettings::device_port}, {"DEVICE_VID", &PanelSettings::vid},
    {"DEVICE_PID", &PanelSettings::pid},         {"DEVICE_BAUD", &PanelSettings::baud},
    {"DRIVER_WSS_URL", &PanelSettings::wss_url}, {"DRIVER_API_KEY", &PanelSettings::api_key},
};

}  // namespace

PanelSettings panel_settings_from(const std::unordered_map<std::string, std::string>& values) {
    PanelSettings s;
    for (const auto& [key, field] : kTextValues) {
        // A key that is not in the file leaves that field at its default.
        if (auto it = values.find(key); it != values.end()) s.*field = it->second;
    }
    if (auto it = values.find("MCF_MOCK"); it != values.end()) {
        const std::string v = text::to_lower(text::trim(it->second));
        // Only 1, yes or true, in any case, turn mock on; any other value present turns it off.
        s.mock = v == "1" || v == "yes" || v == "true";
    }
    if (auto it = values.find("DRIVER_MODE"); it != values.end()) s.cloud = text::to_lower(it->second) == "cloud";
    return s;
}

std::string settings_file_content(const PanelSettings& s) {
    return fmt::format(
        "DRIVER_HOST={}\nDRIVER_PORT={}\nDEVICE_PORT={}\nDEVICE_BAUD={}\nDEVICE_VID={}\nDEVICE_PID={}\n"
        "DRIVER_MODE={}\nDRIVER_WSS_URL={}\nDRIVER_API_KEY={}\nMCF_MOCK={}\n",
        s.host, s.port, s.device_port, s.baud, s.vid, s.pid, s.cloud ? "cloud" : "local", s.wss_url, s.api_key,
        s.mock ? "true" : "false");
}

std::string saved_settings_content(const PanelSettings& s, std::string_view current_text) {
    std::string content = settings_file_content(s);
    if (const auto line = config_file_line_for(current_text, "DRIVER_CORS_ORIGINS")) {
        content.append(*line);
        content += '\n';
    }
    return content;
}

namespace {

// The key of the first value with a line break: the file has one line per
// value and no way to write a break inside one, so such a value would add
// lines of its own, which the driver and the panel read differently.
std::optional<std::string_view> value_with_line_break(const PanelSettings& s) {
    for (const auto& [key, field] : kTextValues) {
        if ((s.*field).find_first_of("\r\n") != std::string::npos) return key;
    }
    return std::nullopt;
}

}  // namespace

Expected<void, FileError> save_settings_file(const std::string& path, const PanelSettings& s) {
    if (const auto key = value_with_line_break(s))
        return FileError{fmt::format("la valeur de {} contient un saut de ligne", *key)};
    // The current text is needed to carry over the DRIVER_CORS_ORIGINS line; an error reading it
    // is returned as it is.
    auto current = current_file_bytes(path);
    if (!current.ok()) return std::move(current).error();
    return write_settings_file(path, saved_settings_content(s, current.value()));
}

std::uint16_t port_or_default(std::string_view text) {
    const auto n = parse_decimal(text, 0xFFFFu);
    // Empty text, unparsable text or a value above 65535 gives 38917.
    return n ? static_cast<std::uint16_t>(*n) : 38917;
}

std::uint32_t baud_or_default(std::string_view text) {
    const auto n = parse_decimal(text, 0xFFFFFFFFu);
    // Empty or unparsable text, or a value beyond 32 bits, gives 115200.
    return n ? static_cast<std::uint32_t>(*n) : 115200;
}

std::string driver_url(std::string_view host, std::string_view port) { return fmt::format("http://{}:{}", host, port); }

}  // namespace norvex::panel
