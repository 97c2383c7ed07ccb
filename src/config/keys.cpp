// The configuration file's reader and the rules that turn variables into the record.
#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/number_text.hpp"
#include "base/unicode_text.hpp"
#include "config/readers.hpp"

namespace norvex {

ConfigFileLine read_config_line(std::string_view raw, std::size_t number) {
    // Starts as NoKey, the kind left for a line with text but no usable "=": "abc" and "=x" both
    // return here unchanged.
    ConfigFileLine entry{raw, {}, number, ConfigFileLine::Kind::NoKey};
    const std::string_view line = text::trim(raw);
    if (line.empty()) {
        entry.kind = ConfigFileLine::Kind::Blank;
        return entry;
    }
    // Only a "#" that begins the trimmed line makes a comment; "a=1 # x" gives the value "1 # x".
    if (line.front() == '#') {
        entry.kind = ConfigFileLine::Kind::Comment;
        return entry;
    }
    // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return entry;
    const std::string_view key = text::trim(line.substr(0, eq));
    if (key.empty()) return entry;
    const std::string_view after_equals = line.substr(eq + 1);
    std::string_view value = text::trim(after_equals);
    // Counts the bytes trim took off before the value, so only those are searched for a control
    // character; an empty value never sets the flag.
    const auto trimmed_before = static_cast<std::size_t>(value.data() - after_equals.data());
    entry.after_control = !value.empty() && text::has_control(after_equals.substr(0, trimmed_before));
    // One pair of matching quotes comes off and the inside is not trimmed again: "\" x \"" gives "
    // x ", while a lone quote or 'a" stays as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    entry.kind = ConfigFileLine::Kind::Pair;
    entry.pair = {std::string(key), std::string(value)};
    return entry;
}

// For "a\r\nb" the first call gives "a" and leaves "b"; a last line with no line feed keeps any
// trailing CR.
std::string_view take_line(std::string_view& text) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf == std::string_view::npos) {
        text = {};
    } else {
        text.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
}

void scan_config_file(std::string_view text, const std::function<void(const ConfigFileLine&)>& visit) {
    for (std::size_t number = 1; !text.empty(); ++number) visit(read_config_line(take_line(text), number));
}

std::vector<ConfigFileLine> config_file_lines(std::string_view text) {
    std::vector<ConfigFileLine> lines;
    scan_config_file(text, [&](const ConfigFileLine& line) {
        // Only Pair lines are kept; their line views still point into `text`.
        if (line.kind == ConfigFileLine::Kind::Pair) lines.push_back(line);
    });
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
        // The returned view points into `text`, so it must not outlive it.
        if (env::same_name(entry.pair.first, name)) return entry.line;
    }
    return std::nullopt;
}

namespace {

constexpr std::string_view kSettingNames[] = {
    "DEVICE_PORT", "DEVICE_VID", "DEVICE_PID", "DEVICE_BAUD",    "DRIVER_PORT",    "DRIVER_HOST",
    "DRIVER_CORS_ORIGINS", "MCF_MOCK", "DRIVER_MODE", "DRIVER_WSS_URL", "DRIVER_API_KEY",
};

// Characters that show nothing, which a copy or a joined file can leave in
// a key: the soft hyphen, the zero-width space, non-joiner and joiner, the
// word joiner and the byte-order mark.
bool is_invisible(char32_t cp) {
    return cp == 0xAD || (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
}

}  // namespace

bool is_setting_name(std::string_view name) {
    for (const std::string_view key : kSettingNames) {
        if (env::same_name(name, key)) return true;
    }
    return false;
}

std::optional<std::string> setting_looked_like(std::string_view key) {
    std::string seen;
    // Walks the key one code point at a time, dropping invisible ones and passing the bytes of the
    // rest through text::ascii_upper, so a zero-width space before "mcf_mock" leaves "MCF_MOCK".
    for (std::size_t pos = 0; pos < key.size();) {
        std::size_t len = 0;
        const char32_t cp = text::decode_utf8(key, pos, len);
        if (!is_invisible(cp)) {
            for (std::size_t i = 0; i < len; ++i) seen += static_cast<char>(text::ascii_upper(key[pos + i]));
        }
        pos += len;
    }
    // The leftmost name held: the settings' names do not hold one another.
    std::optional<std::string> held;
    std::size_t held_at = std::string::npos;
    for (const std::string_view name : kSettingNames) {
        // find gives npos when a name is absent, which never beats the starting npos; for
        // "XDRIVER_MODEDEVICE_PID", DRIVER_MODE at 1 beats DEVICE_PID at 12.
        if (const std::size_t at = seen.find(name); at < held_at) {
            held = std::string(name);
            held_at = at;
        }
    }
    if (held) return held;
    // With no name inside, a key that begins with a setting prefix gives the empty text
    // ("DRIVER_TIMEOUT"); "PATH" gives nothing.
    for (const std::string_view prefix : {"DEVICE_", "DRIVER_", "MCF_"}) {
        if (seen.starts_with(prefix)) return std::string();
    }
    return std::nullopt;
}

std::size_t bytes_counted(std::string_view value, std::size_t limit) {
    // A value that fits counts whole; otherwise single-byte lengths are summed until the sum
    // passes `limit`, counting that byte. If each byte counted one, limit 3 and "abcde" would give
    // 4.
    if (env::value_length(value) <= limit) return value.size();
    std::size_t length = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        length += env::value_length(value.substr(i, 1));
        if (length > limit) return i + 1;
    }
    return value.size();
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    // One leading "+" is dropped; "+" alone then reads as empty and gives nothing, as do "-5" and
    // " 5".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Refuses before multiplying, so n never passes max: with max 65535, "65535" reads and
        // "65536" fails at its last digit.
        if (n > (max - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

DriverConfig config_from(const EnvLookup& lookup) {
    std::vector<ConfigNotice> ignored;
    return config_from(lookup, ignored);
}

DriverConfig config_from(const EnvLookup& lookup, std::vector<ConfigNotice>& notices,
                         const std::vector<std::string>& after_control) {
    DriverConfig c;
    // Hidden when the value holds a control character or its key is in after_control by
    // env::same_name.
    const auto hidden = [&](std::string_view key, const std::string& value) {
        return text::has_control(value) ||
               std::any_of(after_control.begin(), after_control.end(),
                           [&](const std::string& name) { return env::same_name(name, key); });
    };
    const auto note = [&](ConfigNotice::Kind kind, std::string key, std::optional<std::string> value = {},
                          std::string taken = {}) {
        ConfigNotice notice;
        notice.kind = kind;
        if (value) {
            // hidden() reads the key before it is moved below; a hidden value is kept out of the
            // notice, only the flag set.
            notice.value_hidden = hidden(key, *value);
            if (!notice.value_hidden) notice.value = std::move(*value);
        }
        notice.key = std::move(key);
        notice.taken = std::move(taken);
        notices.push_back(std::move(notice));
    };
    // A value these settings show (start-up lines, answers, the cloud link's
    // lines) that may carry another line's text is not used.
    const auto shown = [&](const char* key, const std::string& default_value) -> std::optional<std::string> {
        // Unset and hidden both give nothing, so the caller keeps its default; only the hidden
        // case leaves a ValueNotUsed notice naming that default.
        auto v = lookup(key);
        if (!v || !hidden(key, *v)) return v;
        note(ConfigNotice::Kind::ValueNotUsed, key, std::move(*v), default_value);
        return std::nullopt;
    };
    // The id is looked at as detection will see it, after upper-casing.
    const auto usb_id = [&](const char* key, std::string& field) {
        auto v = shown(key, field);
        if (!v) return;
        // The field keeps the upper-cased text as given ("0x1a2b" becomes "0X1A2B");
        // normalize_usb_id only decides whether a UsbIdNotHex notice goes out.
        field = text::to_upper(*v);
        if (!normalize_usb_id(field)) note(ConfigNotice::Kind::UsbIdNotHex, key, std::move(*v));
    };
    const auto number = [&](const char* key, std::uint64_t max, auto& field) {
        // Read with lookup rather than shown: a name listed in after_control does not by itself
        // stop a number from being used.
        auto v = lookup(key);
        if (!v) return;
        // A failed read, such as "70000" for DRIVER_PORT, leaves the field at its default and
        // names that default in the notice.
        if (auto n = parse_decimal(*v, max))
            field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
        else
            note(ConfigNotice::Kind::NumberNotRead, key, std::move(*v), std::to_string(field));
    };

    if (auto v = shown("DEVICE_PORT", c.device_port)) c.device_port = std::move(*v);
    usb_id("DEVICE_VID", c.device_vid);
    usb_id("DEVICE_PID", c.device_pid);
    number("DEVICE_BAUD", 0xFFFFFFFFu, c.device_baud);
    number("DRIVER_PORT", 0xFFFFu, c.driver_port);
    if (auto v = shown("DRIVER_HOST", c.driver_host)) c.driver_host = std::move(*v);
    if (auto v = lookup("DRIVER_CORS_ORIGINS")) {
        std::string_view rest = *v;
        std::size_t dropped = 0;
        for (;;) {
            const std::size_t comma = rest.find(',');
            // Split at every comma, each piece trimmed and empty ones skipped: "a, ,b" keeps two
            // origins.
            const std::string_view piece = text::trim(rest.substr(0, comma));
            if (!piece.empty()) {
                c.cors_origins.emplace_back(piece);
                // Kept in the record; the CORS layer passes it over. Named by
                // its place, as it may hold another line's text.
                if (text::has_header_control(piece) && ++dropped <= kNamedPerFile) {
                    note(ConfigNotice::Kind::CorsEntryDropped, "DRIVER_CORS_ORIGINS");
                    notices.back().position = c.cors_origins.size();
                }
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (dropped > kNamedPerFile) {
            note(ConfigNotice::Kind::MoreCorsEntries, "DRIVER_CORS_ORIGINS");
            // One closing notice gives how many flagged pieces went unnamed.
            notices.back().count = dropped - kNamedPerFile;
        }
    }
    if (auto v = lookup("MCF_MOCK")) {
        // Only "1" and "true" turn it on, case counted: "TRUE" turns it off with a notice, an
        // empty value off without one.
        c.mcf_mock = *v == "1" || *v == "true";
        if (!c.mcf_mock && *v != "0" && *v != "false" && !v->empty())
            note(ConfigNotice::Kind::MockNotRead, "MCF_MOCK", std::move(*v));
    }
    if (auto v = lookup("DRIVER_MODE")) {
        const std::string mode = text::to_lower(*v);
        // Case-insensitive: "CLOUD" selects cloud; any other value falls back to local, with a
        // notice unless empty.
        c.driver_mode = mode == "cloud" ? DriverMode::Cloud : DriverMode::Local;
        if (!mode.empty() && mode != "cloud" && mode != "local")
            note(ConfigNotice::Kind::ModeNotRead, "DRIVER_MODE", std::move(*v));
    }
    if (auto v = shown("DRIVER_WSS_URL", c.wss_url)) c.wss_url = std::move(*v);
    // Taken as is, never passed through shown or into a notice.
    if (auto v = lookup("DRIVER_API_KEY")) c.api_key = std::move(*v);
    return c;
}

std::optional<std::string> normalize_usb_id(std::string_view text) {
    std::string_view s = text::trim(text);
    if (s.empty()) return std::nullopt;
    while (s.starts_with("0x")) s.remove_prefix(2);
    while (s.starts_with("0X")) s.remove_prefix(2);
    // Trimmed again so "0x 1a" reads; one "+" may then follow.
    s = text::trim(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        const int d = hex_digit_value(c);
        if (d < 0) return std::nullopt;
        // Checked after each digit, so value stays small and "10000" fails at its fifth digit.
        value = value * 16 + static_cast<unsigned>(d);
        if (value > 0xFFFF) return std::nullopt;
    }
    // Four upper-case digits, zero-padded: "1a" gives "001A".
    return fmt::format("{:04X}", value);
}

std::string config_path_under(std::string_view base) {
    constexpr std::string_view relative = "kestrum\\vantrel\\config\\.env";
    std::string path(base);
    // A separator goes in only when base lacks one at its end; an empty base gives the relative
    // path alone.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += relative;
    return path;
}

}  // namespace norvex
