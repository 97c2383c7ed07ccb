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

    void add(ConfigNotice::Kind kind, std::size_t line, std::string key = {}) {
        ConfigNotice notice;
        notice.kind = kind;
        notice.line = line;
        notice.key = std::move(key);
        add(std::move(notice));
    }

    // `notice` with its kind, line and what its kind names; the file is set here.
    void add(ConfigNotice notice) {
        if (named_ == 0 || notice.line != last_named_) {
            if (named_ == kNamedPerFile) {
                if (notice.line != last_counted_) ++others_;
                last_counted_ = notice.line;
                return;
            }
            ++named_;
            last_named_ = notice.line;
        }
        notice.file = file_;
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

    // Calls `found` for each such line up to `last` not met before.
    template <class Found>
    void through(std::size_t last, Found found) {
        while (line_ <= last && !rest_.empty()) {
            if (take_line(rest_).find('\r') != std::string_view::npos) found(line_);
            ++line_;
        }
    }

private:
    std::string_view rest_;
    std::size_t line_ = 1;
};

// The key as a notice may show it: only a setting's name, as any other text
// before a "=" may be the cloud key.
std::string shown_key(const std::string& key) { return is_setting_name(key) ? key : std::string(); }

// One file being applied: the pairs it sets, the notes about its lines, the
// keys its lines gave, and the settings it set from a line where a control
// character stood before the value.
class FileReading {
public:
    FileReading(EnvironmentFill& fill, std::string file, std::vector<ConfigNotice>& notices,
                std::vector<std::string>& after_control)
        : fill_(fill), notes_(std::move(file), notices), after_control_(after_control) {}

    LineNotes& notes() { return notes_; }

    // Sets the pair of `line` unless the variable is set already. A pair the
    // environment cannot hold (`value` nothing: too long) is noted, and so is
    // a key that an earlier line of the file gave (the first line wins), and
    // one that looks like a setting's name without being one, unless its
    // line has a notice about its key already (`key_noted`).
    void pair(const std::string& key, const std::optional<std::string>& value, std::size_t line,
              bool after_control, bool key_noted = false) {
        if (!value || !env::can_hold(key, *value)) {
            const bool nul =
                value && (key.find('\0') != std::string::npos || value->find('\0') != std::string::npos);
            notes_.add(nul ? ConfigNotice::Kind::LineWithNul : ConfigNotice::Kind::LineTooLong, line);
            return;
        }
        const auto [given, first] = given_.try_emplace(env::name_key(key).value_or(key), line);
        if (!first) {
            ConfigNotice notice;
            notice.kind = ConfigNotice::Kind::RepeatedKey;
            notice.line = line;
            notice.key = shown_key(key);
            notice.earlier = given->second;
            notes_.add(std::move(notice));
            return;
        }
        // The line still sets its variable, which nothing of the driver's reads.
        if (!key_noted && !is_setting_name(key)) {
            if (auto name = setting_looked_like(key))
                notes_.add(ConfigNotice::Kind::LookalikeKey, line, std::move(*name));
        }
        if (fill_.set_if_unset(key, *value) && after_control && is_setting_name(key)) after_control_.push_back(key);
    }

private:
    EnvironmentFill& fill_;
    LineNotes notes_;
    std::unordered_map<std::string, std::size_t> given_;  // env::name_key of a key -> the line that gave it
    std::vector<std::string>& after_control_;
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

// Windows PowerShell 5.1's ">" and Out-File write UTF-16 with a mark; read
// as UTF-8, every line of it would have a notice of its own.
bool begins_as_utf16(std::string_view text) { return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"); }

void apply_working_dotenv(EnvironmentFill& fill, std::vector<std::string>& after_control,
                          std::vector<ConfigNotice>& notices) {
    const auto path = find_working_dotenv();
    if (!path) return;
    const std::string file = utf8_of(*path);
    const auto text = read_settings_file(*path, file, notices);
    if (!text) return;
    if (begins_as_utf16(*text)) {
        notices.push_back(file_notice(ConfigNotice::Kind::FileUtf16, file));
        return;
    }
    FileReading reading(fill, file, notices, after_control);
    LineNotes& notes = reading.notes();
    LoneCrLines lone(*text);
    const auto note_lone = [&](std::size_t line) { notes.add(ConfigNotice::Kind::LoneCarriageReturn, line); };
    // A line that does not read ends the file there: the pairs before it stay.
    const auto stop = parse_dotenv(
        *text, [&](const std::string& name) { return fill.get(name); },
        [&](const DotenvPair& pair) {
            lone.through(pair.line, note_lone);
            // The syntax allows it, but no setting holds a line break: such a
            // value is most often a quote left open, closed by an apostrophe
            // lines below, and the lines between are lost.
            if (pair.last_line > pair.line) {
                ConfigNotice notice;
                notice.kind = ConfigNotice::Kind::MultiLineValue;
                notice.line = pair.line;
                notice.last_line = pair.last_line;
                notice.key = shown_key(pair.key);
                notes.add(std::move(notice));
            }
            reading.pair(pair.key, pair.value, pair.line, pair.after_control);
        });
    lone.through(stop ? stop->line : std::numeric_limits<std::size_t>::max(), note_lone);
    notes.finish();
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
    notes.add(ConfigNotice::Kind::MarkedFirstKey, 1, shown_key(line.pair.first));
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

// A line of ASCII text in UTF-16 LE, as Windows PowerShell 5.1's ">>"
// appends it to a UTF-8 file: a NUL after each character, the line ending
// in a CR (0D 00) before its line feed (0A 00). Before that text stands the
// NUL that ended the line before, or, on a file whose last line had no line
// feed, that line's own text. The lone NUL that ends such text
// (`after_utf16`) belongs to it too.
bool utf16_line(std::string_view line, bool after_utf16) {
    using namespace std::string_view_literals;
    if (line == "\0"sv) return after_utf16;
    if (!line.ends_with("\r\0"sv)) return false;
    std::size_t start = line.size();
    while (start >= 2 && line[start - 1] == '\0' && line[start - 2] != '\0' &&
           static_cast<unsigned char>(line[start - 2]) < 0x80)
        start -= 2;
    std::string_view before = line.substr(0, start);
    if (before.starts_with('\0')) before.remove_prefix(1);
    return before.find('\0') == std::string_view::npos;
}

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::regular;
}

// The configuration file is found through ProgramData as the working
// directory's file left it.
void apply_config_file(EnvironmentFill& fill, std::vector<std::string>& after_control,
                       std::vector<ConfigNotice>& notices) {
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
    if (begins_as_utf16(*text)) {
        notices.push_back(file_notice(ConfigNotice::Kind::FileUtf16, file));
        return;
    }
    if (const std::size_t valid = text::utf8_valid_prefix(*text); valid < text->size()) {
        const std::string_view read(text->data(), valid);
        const auto line = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n')) + 1;
        notices.push_back(file_notice(ConfigNotice::Kind::FileNotUtf8, file, line));
        return;
    }
    FileReading reading(fill, file, notices, after_control);
    LineNotes& notes = reading.notes();
    std::size_t room = kMaxFileTotal;
    std::size_t stopped_at = 0;
    bool after_utf16 = false;
    scan_config_file(*text, [&](const ConfigFileLine& line) {
        if (stopped_at != 0) return;
        const bool in_utf16 = utf16_line(line.line, after_utf16);
        // The NUL that ends such text gets no notice of its own.
        if (in_utf16 && !(after_utf16 && line.line.size() == 1))
            notes.add(ConfigNotice::Kind::LineInUtf16, line.number);
        after_utf16 = in_utf16;
        if (in_utf16) return;
        if (line.line.find('\r') != std::string_view::npos)
            notes.add(ConfigNotice::Kind::LoneCarriageReturn, line.number);
        const bool marked = line.number == 1 && line.line.starts_with(kMark);
        if (marked)
            note_marked_line(notes, line.line.substr(kMark.size()));
        else if (line.kind == ConfigFileLine::Kind::NoKey)
            notes.add(ConfigNotice::Kind::LineWithoutKey, line.number);
        if (line.kind != ConfigFileLine::Kind::Pair) return;
        const auto& [key, value] = line.pair;
        // A value too long for the environment counts as far as the .env
        // reader would build it, and skips its line alone (in pair()).
        const std::size_t counted = key.size() + bytes_counted(value, env::max_value_length(key));
        if (counted > room) {
            stopped_at = line.number;
            return;
        }
        room -= counted;
        auto exported = marked ? std::nullopt : exported_setting(key);
        if (exported) notes.add(ConfigNotice::Kind::ExportBeforeKey, line.number, std::move(*exported));
        reading.pair(key, value, line.number, line.after_control, marked || exported);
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
    std::vector<std::string> after_control;  // settings set from a value a control character stood before
    apply_working_dotenv(fill, after_control, loaded.notices);
    apply_config_file(fill, after_control, loaded.notices);
    fill.write();
    loaded.config = config_from(env::get, loaded.notices, after_control);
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
