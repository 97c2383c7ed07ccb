// The process-wide configuration record, filled from the environment and two .env files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_read.hpp"

namespace norvex {

enum class DriverMode { Local, Cloud };

struct DriverConfig {
    // device link
    std::string device_port;
    std::string device_vid = "03EB";
    std::string device_pid = "6119";
    std::uint32_t device_baud = 115200;
    // local HTTP server
    std::string driver_host = "127.0.0.1";
    std::vector<std::string> cors_origins;
    std::uint16_t driver_port = 38917;
    // cloud link
    std::string wss_url;
    std::string api_key;
    DriverMode driver_mode = DriverMode::Local;

    bool mcf_mock = false;
};

// Why reading a working-directory .env file stopped at a line.
enum class DotenvStop {
    NotUtf8,
    KeyOrEquals,     // no key where one must begin, a character no key holds, or no "="
    TextAfterBlank,  // an unquoted value goes on after a blank
    BadEscape,       // a backslash before a character it does not escape
    UnclosedQuote,
    UnclosedBrace,   // "${" without its "}" on the line
    TooMuchInTotal,  // the file's keys and values (after "$") pass kMaxFileTotal bytes
};

// What one settings file may set in all, in bytes of keys and values after
// "$" replacement: far above any real file, it bounds what a few lines of
// "$" can make the loader build and hold.
inline constexpr std::size_t kMaxFileTotal = 4 * 1024 * 1024;

// Lines of one file named one by one in the start-up lines; one more line
// gives the count of the others, so that a file of any size costs a handful.
// The origin list's dropped entries are bounded alike.
inline constexpr std::size_t kNamedPerFile = 12;

// Something the loader passed over, or a value it replaced or cannot serve
// with. The record stays what the loader's rules give: a notice only says
// where it differs from what was written, so that the runs can say it.
struct ConfigNotice {
    enum class Kind {
        FileUnreadable,    // `file` is there and cannot be read (`fault`); none of it is used
        FileNotUtf8,       // `file` (the configuration file) is skipped whole; `line` is not UTF-8
        FileUtf16,         // `file` is skipped whole: it begins with a UTF-16 mark
        MisnamedFile,      // `file` (the configuration file) is missing and `other` stands beside it
        ReadingStopped,    // `file`: `line` and every later line are ignored, for `stop`
        LineTooLong,       // `file`, `line`: its value is too long for the environment
        LineWithNul,       // `file`, `line`: its key or value holds a NUL character
        LineWithoutKey,    // `file` (the configuration file), `line`: no "=", or nothing before it
        ExportBeforeKey,   // `file` (the configuration file), `line`: "export" and blanks before `key`,
                           // a setting of the driver's, which the line does not set
        RepeatedKey,       // `file`, `line`: its key was given at line `earlier`; `key` when it
                           // names a setting of the driver's, else empty
        LoneCarriageReturn,  // `file`, `line`: a CR that no line feed follows
        LineInUtf16,       // `file` (the configuration file), `line`: ASCII text in UTF-16, as
                           // Windows PowerShell 5.1's ">>" appends it; none of it is read
        MultiLineValue,    // `file` (the working-directory .env), `line` to `last_line`: one quoted
                           // value; `key` when it names a setting of the driver's, else empty
        LookalikeKey,      // `file`, `line`: a key that is no setting's name but holds `key`, one,
                           // case aside, or (`key` empty) begins as they do
        MoreLines,         // `file`: `count` more lines with a notice, beyond kNamedPerFile
        NumberNotRead,     // `key`, `value`: replaced by the default `taken`
        MockNotRead,       // `value` of MCF_MOCK: the real device is used
        ModeNotRead,       // `value` of DRIVER_MODE: local mode
        CorsEntryDropped,  // the entry at `position` of DRIVER_CORS_ORIGINS holds a control character
        MoreCorsEntries,   // `count` more such entries, beyond kNamedPerFile
        UsbIdNotHex,       // `key`, `value`: no port will be found by this id
        ValueNotUsed,      // `key`, a port, id, address or URL, may hold another line's text
                           // (`value_hidden`): its default `taken` is used
        MarkedFirstKey,    // `file` (the configuration file) begins with a byte-order mark, which
                           // stays in line 1's key: `key` (without it) is not set; empty when
                           // it names no setting of the driver's
    };
    Kind kind = Kind::FileUnreadable;
    std::string file{};  // as the loader opened it
    std::size_t line = 0;
    std::string key{};
    std::string value{};  // as written; never the API key's
    // The value holds a control character, or one stood before it on its
    // line: it may carry another line's text (the cloud key's, say), so
    // `value` is left empty.
    bool value_hidden = false;
    std::string taken{};
    files::ReadFault fault{};
    DotenvStop stop = DotenvStop::KeyOrEquals;
    std::size_t earlier = 0;
    std::size_t count = 0;
    std::string other{};
    std::size_t last_line = 0;
    std::size_t position = 0;  // from 1, among the list's non-empty entries
    bool operator==(const ConfigNotice&) const = default;
};

// Whether `name` names one of the keys the record is built from, by the
// environment's rule (on Windows, case aside). Only such a name is shown in a
// notice about a line: any other text before a "=" may be the cloud key.
bool is_setting_name(std::string_view name);

// The notice as one line of the log, in French, without its "[init] " tag.
std::string describe(const ConfigNotice& notice);

struct LoadedConfig {
    DriverConfig config;
    std::vector<ConfigNotice> notices;  // files first, in reading order, then the keys
};

// The one record of the process, loaded on first use (thread-safe); read-only afterwards.
const DriverConfig& driver_config();
// What that load noticed, for the start-up lines.
const std::vector<ConfigNotice>& config_notices();

// Fills the environment from the working-directory .env and the configuration
// file (neither overrides a variable already set), then builds the record.
// Logs nothing: what it passed over or replaced comes back as notices.
LoadedConfig load_config_with_notices();
DriverConfig load_config();

// A configured USB id as four upper-case hex digits; nothing when it does
// not read (hexadecimal up to FFFF, after blanks, "0x" and one "+").
std::optional<std::string> normalize_usb_id(std::string_view text);

// %ProgramData%\kestrum\vantrel\config\.env, or nothing when ProgramData is unset
// or not valid Unicode. Reads ProgramData at every call.
std::optional<std::string> config_file_path();

// The folder of the configuration file, or "." when there is none.
std::string config_dir();

}  // namespace norvex
