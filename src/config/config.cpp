#include "config/config.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_map>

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

// The notices about the lines of one file, which come in line order: the
// first kNamedPerFile lines are named one by one (a line may have several
// notices), the others are counted, and finish() gives their count.
class LineNotes {
public:
    LineNotes(std::string file, std::vector<ConfigNotice>& out) : file_(std::move(file)), out_(out) {}

    void add(ConfigNotice::Kind kind, std::size_t line, std::string key = {}, std::size_t earlier = 0) {
        if (named_ == 0 || line != last_named_) {
            if (named_ == kNamedPerFile) {
                if (line != last_counted_) ++others_;
                last_counted_ = line;
                return;
            }
            ++named_;
            last_named_ = line;
        }
        ConfigNotice notice = file_notice(kind, file_, line);
        notice.key = std::move(key);
        notice.earlier = earlier;
        out_.push_back(std::move(notice));
    }

    void finish() {
        if (others_ == 0) return;
        ConfigNotice notice = file_notice(ConfigNotice::Kind::MoreLines, file_);
        notice.count = others_;
        out_.push_back(std::move(notice));
    }

private:
    std::string file_;
    std::vector<ConfigNotice>& out_;
    std::size_t named_ = 0;
    std::size_t last_named_ = 0;
    std::size_t others_ = 0;
    std::size_t last_counted_ = 0;
};

// The lines of a text that hold a CR no line feed follows, met in order as
// the reading of the text goes on. A file saved with such line ends is one
// line to a reader that splits at line feeds: what follows the CR joins the
// value before it.
class LoneCrLines {
public:
    explicit LoneCrLines(std::string_view text) : rest_(text) {}

    // Calls `found` for each such line up to `last` not met before; true when
    // `last` is one.
    template <class Found>
    bool through(std::size_t last, Found found) {
        while (line_ <= last && !rest_.empty()) {
            if (take_line(rest_).find('\r') != std::string_view::npos) {
                last_lone_ = line_;
                found(line_);
            }
            ++line_;
        }
        return last_lone_ == last;
    }

private:
    std::string_view rest_;
    std::size_t line_ = 1;
    std::size_t last_lone_ = 0;
};

// One file being applied: the pairs it sets, the notes about its lines, the
// keys its lines gave, and the settings it set from a line with a lone CR.
class FileReading {
public:
    FileReading(EnvironmentFill& fill, std::string file, std::vector<ConfigNotice>& notices,
                std::vector<std::string>& hidden)
        : fill_(fill), notes_(std::move(file), notices), hidden_(hidden) {}

    LineNotes& notes() { return notes_; }

    // Sets the pair of `line` unless the variable is set already. A pair the
    // environment cannot hold (`value` nothing: too long) is noted, and so is
    // a key that an earlier line of the file gave (the first line wins).
    void pair(const std::string& key, const std::optional<std::string>& value, std::size_t line, bool lone_cr) {
        if (!value || !env::can_hold(key, *value)) {
            const bool nul =
                value && (key.find('\0') != std::string::npos || value->find('\0') != std::string::npos);
            notes_.add(nul ? ConfigNotice::Kind::LineWithNul : ConfigNotice::Kind::LineTooLong, line);
            return;
        }
        const auto [given, first] = given_.try_emplace(env::name_key(key).value_or(key), line);
        if (!first) {
            notes_.add(ConfigNotice::Kind::RepeatedKey, line, is_setting_name(key) ? key : std::string(),
                       given->second);
            return;
        }
        if (fill_.set_if_unset(key, *value) && lone_cr && is_setting_name(key)) hidden_.push_back(key);
    }

private:
    EnvironmentFill& fill_;
    LineNotes notes_;
    std::unordered_map<std::string, std::size_t> given_;  // env::name_key of a key -> the line that gave it
    std::vector<std::string>& hidden_;
};

// A file that is there and cannot be read is noted; a missing one is normal.
Expected<std::string, files::ReadFault> read_settings_file(const fs::path& path, const std::string& file,
                                                         std::vector<ConfigNotice>& notices) {
    auto text = files::read_regular_file(path);
    if (!text && text.error().kind != files::ReadFault::Kind::Missing) {
        ConfigNotice notice = file_notice(ConfigNotice::Kind::FileUnreadable, file);
        notice.fault = text.error();
        notices.push_back(std::move(notice));
    }
    return text;
}

void apply_working_dotenv(EnvironmentFill& fill, std::vector<std::string>& hidden,
                          std::vector<ConfigNotice>& notices) {
    const auto path = find_working_dotenv();
    if (!path) return;
    const std::string file = utf8_of(*path);
    const auto text = read_settings_file(*path, file, notices);
    if (!text) return;
    FileReading reading(fill, file, notices, hidden);
    LoneCrLines lone(*text);
    const auto note_lone = [&](std::size_t line) { reading.notes().add(ConfigNotice::Kind::LoneCarriageReturn, line); };
    // A line that does not read ends the file there: the pairs before it stay.
    const auto stop = parse_dotenv(
        *text, [&](const std::string& name) { return fill.get(name); },
        [&](const std::string& key, const std::optional<std::string>& value, std::size_t line) {
            const bool lone_cr = lone.through(line, note_lone);
            reading.pair(key, value, line, lone_cr || (value && value->find('\r') != std::string::npos));
        });
    lone.through(stop ? stop->line : std::numeric_limits<std::size_t>::max(), note_lone);
    reading.notes().finish();
    if (stop) {
        ConfigNotice notice = file_notice(ConfigNotice::Kind::ReadingStopped, file, stop->line);
        notice.stop = stop->why;
        notices.push_back(std::move(notice));
    }
}

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// Line 1 of a configuration file that begins with a byte-order mark, read
// without the mark. The reader keeps the mark in the key, as the control
// panel does, so the line sets a variable no one reads: only a key is lost
// there, not a blank line or a comment.
void note_marked_line(LineNotes& notes, std::string_view unmarked) {
    const ConfigFileLine line = read_config_line(unmarked, 1);
    if (line.kind == ConfigFileLine::Kind::NoKey) notes.add(ConfigNotice::Kind::LineWithoutKey, 1);
    if (line.kind != ConfigFileLine::Kind::Pair) return;
    const std::string& key = line.pair.first;
    notes.add(ConfigNotice::Kind::MarkedFirstKey, 1, is_setting_name(key) ? key : std::string());
}

// The setting that "export" and blanks stand before, in a key of the
// configuration file, which reads "export" as part of the key.
std::optional<std::string> exported_setting(std::string_view key) {
    constexpr std::string_view kExport = "export";
    if (!key.starts_with(kExport)) return std::nullopt;
    const std::string_view rest = key.substr(kExport.size());
    const std::string_view name = text::trim(rest);
    // Trimming moved the start: blanks stood between "export" and the name.
    if (name.empty() || name.data() == rest.data() || !is_setting_name(name)) return std::nullopt;
    return std::string(name);
}

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::regular;
}

// The configuration file is found through ProgramData as the working
// directory's file left it.
void apply_config_file(EnvironmentFill& fill, std::vector<std::string>& hidden, std::vector<ConfigNotice>& notices) {
    const auto base = fill.get("ProgramData");
    if (!base) return;
    const std::string file = config_path_under(*base);
    const auto text = read_settings_file(path_from_utf8(file), file, notices);
    if (!text) {
        // Notepad adds ".txt" to a name typed without "All files" chosen.
        const std::string misnamed = file + ".txt";
        if (text.error().kind == files::ReadFault::Kind::Missing && regular_file_at(path_from_utf8(misnamed))) {
            ConfigNotice notice = file_notice(ConfigNotice::Kind::MisnamedFile, file);
            notice.other = misnamed;
            notices.push_back(std::move(notice));
        }
        return;
    }
    // Windows PowerShell 5.1's ">" and Out-File write UTF-16 with a mark.
    if (text->starts_with("\xFF\xFE") || text->starts_with("\xFE\xFF")) {
        notices.push_back(file_notice(ConfigNotice::Kind::FileUtf16, file));
        return;
    }
    if (const std::size_t valid = text::utf8_valid_prefix(*text); valid < text->size()) {
        const std::string_view read(text->data(), valid);
        const auto line = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n')) + 1;
        notices.push_back(file_notice(ConfigNotice::Kind::FileNotUtf8, file, line));
        return;
    }
    FileReading reading(fill, file, notices, hidden);
    LineNotes& notes = reading.notes();
    std::size_t room = kMaxFileTotal;
    std::size_t stopped_at = 0;
    scan_config_file(*text, [&](const ConfigFileLine& line) {
        if (stopped_at != 0) return;
        const bool lone_cr = line.line.find('\r') != std::string_view::npos;
        if (lone_cr) notes.add(ConfigNotice::Kind::LoneCarriageReturn, line.number);
        const bool marked = line.number == 1 && line.line.starts_with(kMark);
        if (marked)
            note_marked_line(notes, line.line.substr(kMark.size()));
        else if (line.kind == ConfigFileLine::Kind::NoKey)
            notes.add(ConfigNotice::Kind::LineWithoutKey, line.number);
        if (line.kind != ConfigFileLine::Kind::Pair) return;
        const auto& [key, value] = line.pair;
        if (key.size() + value.size() > room) {
            stopped_at = line.number;
            return;
        }
        room -= key.size() + value.size();
        if (auto name = marked ? std::nullopt : exported_setting(key))
            notes.add(ConfigNotice::Kind::ExportBeforeKey, line.number, std::move(*name));
        reading.pair(key, value, line.number, lone_cr);
    });
    notes.finish();
    if (stopped_at != 0) {
        ConfigNotice notice = file_notice(ConfigNotice::Kind::ReadingStopped, file, stopped_at);
        notice.stop = DotenvStop::TooMuchInTotal;
        notices.push_back(std::move(notice));
    }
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
    std::vector<std::string> hidden;  // settings set from a line with a lone CR
    apply_working_dotenv(fill, hidden, loaded.notices);
    apply_config_file(fill, hidden, loaded.notices);
    fill.write();
    const std::size_t key_notices = loaded.notices.size();
    loaded.config = config_from(env::get, loaded.notices);
    for (auto it = loaded.notices.begin() + static_cast<std::ptrdiff_t>(key_notices); it != loaded.notices.end();
         ++it) {
        if (std::any_of(hidden.begin(), hidden.end(), [&](const std::string& h) { return env::same_name(h, it->key); })) {
            it->value.clear();
            it->value_hidden = true;
        }
    }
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
