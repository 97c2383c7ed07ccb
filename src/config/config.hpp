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
};

// Something the loader passed over, or a value it replaced or cannot serve
// with. The record stays what the loader's rules give: a notice only says
// where it differs from what was written, so that the runs can say it.
struct ConfigNotice {
    enum class Kind {
        FileUnreadable,    // `file` is there and cannot be read (`fault`); none of it is used
        FileNotUtf8,       // `file` (the configuration file) is skipped whole; `line` is not UTF-8
        ReadingStopped,    // `file` (the working-directory .env): `line` and every later line
                           // are ignored, for `stop`
        LineTooLong,       // `file`, `line`: its value is too long for the environment
        LineWithNul,       // `file`, `line`: its key or value holds a NUL character
        NumberNotRead,     // `key`, `value`: replaced by the default `taken`
        MockNotRead,       // `value` of MCF_MOCK: the real device is used
        ModeNotRead,       // `value` of DRIVER_MODE: local mode
        CorsEntryDropped,  // `value`: an entry of DRIVER_CORS_ORIGINS holding a control character
        UsbIdNotHex,       // `key`, `value`: no port will be found by this id
        MarkedFirstKey,    // `file` (the configuration file) begins with a byte-order mark, which
                           // stays in line 1's key: `key` (without it) is not set
    };
    Kind kind = Kind::FileUnreadable;
    std::string file;  // as the loader opened it
    std::size_t line = 0;
    std::string key;
    std::string value;  // as written; never the API key's
    std::string taken;
    files::ReadFault fault;
    DotenvStop stop = DotenvStop::KeyOrEquals;
    bool operator==(const ConfigNotice&) const = default;
};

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
