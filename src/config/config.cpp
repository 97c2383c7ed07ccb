#include "config/config.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/environment.hpp"
#include "base/file_read.hpp"
#include "config/environment_fill.hpp"
#include "config/readers.hpp"
#include "base/unicode_text.hpp"

namespace norvex {

namespace {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The first regular file named .env from the working directory upward.
std::optional<fs::path> find_working_dotenv() {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) return std::nullopt;
    for (;;) {
        const fs::path candidate = dir / ".env";
        const fs::file_status st = fs::status(candidate, ec);
        if (st.type() == fs::file_type::regular) return candidate;
        if (ec && st.type() != fs::file_type::not_found) return std::nullopt;  // a real file-system error
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) return std::nullopt;
        dir = std::move(parent);
    }
}

std::string utf8_of(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

// A notice about a file, or about one of its lines.
ConfigNotice file_notice(ConfigNotice::Kind kind, const std::string& file, std::size_t line = 0) {
    ConfigNotice notice;
    notice.kind = kind;
    notice.file = file;
    notice.line = line;
    return notice;
}

// Sets the pair unless the variable is set already; a pair the environment
// cannot hold is noted whether or not it would have been set.
void apply_line(EnvironmentFill& fill, const std::string& key, const std::string& value, const std::string& file,
                std::size_t line, std::vector<ConfigNotice>& notices) {
    if (!env::can_hold(key, value)) {
        const bool nul = key.find('\0') != std::string::npos || value.find('\0') != std::string::npos;
        notices.push_back(
            file_notice(nul ? ConfigNotice::Kind::LineWithNul : ConfigNotice::Kind::LineTooLong, file, line));
        return;
    }
    fill.set_if_unset(key, value);
}

// A file that is there and cannot be read is noted; a missing one is normal.
std::optional<std::string> read_settings_file(const fs::path& path, const std::string& file,
                                              std::vector<ConfigNotice>& notices) {
    auto text = files::read_regular_file(path);
    if (text) return std::move(text).value();
    if (text.error().kind != files::ReadFault::Kind::Missing) {
        ConfigNotice notice = file_notice(ConfigNotice::Kind::FileUnreadable, file);
        notice.fault = text.error();
        notices.push_back(std::move(notice));
    }
    return std::nullopt;
}

void apply_working_dotenv(EnvironmentFill& fill, std::vector<ConfigNotice>& notices) {
    const auto path = find_working_dotenv();
    if (!path) return;
    const std::string file = utf8_of(*path);
    const auto text = read_settings_file(*path, file, notices);
    if (!text) return;
    // A line that does not read ends the file there: the pairs before it stay.
    const auto stop = parse_dotenv(
        *text, [&](const std::string& name) { return fill.get(name); },
        [&](const std::string& key, const std::optional<std::string>& value, std::size_t line) {
            if (value)
                apply_line(fill, key, *value, file, line, notices);
            else
                notices.push_back(file_notice(ConfigNotice::Kind::LineTooLong, file, line));
        });
    if (stop) {
        ConfigNotice notice = file_notice(ConfigNotice::Kind::ReadingStopped, file, stop->line);
        notice.stop = stop->why;
        notices.push_back(std::move(notice));
    }
}

// The key of line 1 without the byte-order mark that the file begins with,
// when there is one. The reader keeps the mark in the key, as the control
// panel does, so that line sets a variable no one reads: only a key is lost
// there, not a blank line or a comment.
std::optional<std::string> key_behind_mark(const std::vector<ConfigFileLine>& lines) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    // Line 1 as written begins the file; the mark is no blank, so trimming
    // leaves it at the head of the key.
    if (lines.empty() || lines.front().number != 1 || !lines.front().line.starts_with(kMark)) return std::nullopt;
    const std::string_view key = text::trim(std::string_view(lines.front().pair.first).substr(kMark.size()));
    if (key.empty() || key.front() == '#') return std::nullopt;
    return std::string(key);
}

// The configuration file is found through ProgramData as the working
// directory's file left it.
void apply_config_file(EnvironmentFill& fill, std::vector<ConfigNotice>& notices) {
    const auto base = fill.get("ProgramData");
    if (!base) return;
    const std::string file = config_path_under(*base);
    const auto text = read_settings_file(path_from_utf8(file), file, notices);
    if (!text) return;
    if (const std::size_t valid = text::utf8_valid_prefix(*text); valid < text->size()) {
        const std::string_view read(text->data(), valid);
        const auto line = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n')) + 1;
        notices.push_back(file_notice(ConfigNotice::Kind::FileNotUtf8, file, line));
        return;
    }
    const auto lines = config_file_lines(*text);
    if (auto key = key_behind_mark(lines)) {
        ConfigNotice notice = file_notice(ConfigNotice::Kind::MarkedFirstKey, file, 1);
        notice.key = std::move(*key);
        notices.push_back(std::move(notice));
    }
    for (const auto& entry : lines)
        apply_line(fill, entry.pair.first, entry.pair.second, file, entry.number, notices);
}

const LoadedConfig& loaded_config() {
    static const LoadedConfig loaded = load_config_with_notices();
    return loaded;
}

}  // namespace

const DriverConfig& driver_config() { return loaded_config().config; }

const std::vector<ConfigNotice>& config_notices() { return loaded_config().notices; }

LoadedConfig load_config_with_notices() {
    LoadedConfig loaded;
    EnvironmentFill fill;
    apply_working_dotenv(fill, loaded.notices);
    apply_config_file(fill, loaded.notices);
    fill.write();
    loaded.config = config_from(env::get, loaded.notices);
    return loaded;
}

DriverConfig load_config() { return load_config_with_notices().config; }

std::optional<std::string> config_file_path() {
    const auto base = env::get("ProgramData");
    if (!base) return std::nullopt;
    return config_path_under(*base);
}

std::string config_dir() {
    const auto path = config_file_path();
    if (!path) return ".";
    // The parent of the path: everything before its last "\.env".
    return path->substr(0, path->size() - std::string_view("\\.env").size());
}

}  // namespace norvex
