// The control panel's view of the configuration file: its own small reader
// (the panel never loads the driver's configuration record), the file it
// writes back in one step, and the number fields it reads from its edit boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace norvex::panel {

// The path of the configuration file: ProgramData joined with
// kestrum\vantrel\config\.env, or ".env" in the working directory when the
// variable is unset or not valid Unicode.
std::string settings_file_path();
std::string settings_file_path_for(const std::optional<std::string>& program_data);

// The pairs of the file's text: one KEY=VALUE per line, both trimmed, the
// value stripped of every double quote at its start and its end; '#' lines,
// blank lines and lines without '=' skipped; the last line of a key wins.
// Text that is not valid UTF-8 gives no pair at all.
std::unordered_map<std::string, std::string> parse_settings_text(std::string_view text);

// The file read whole; empty when it is not a regular file, cannot be read or
// is not UTF-8.
std::unordered_map<std::string, std::string> read_settings_file(const std::string& path);

// The settings as the panel shows them (edit-box texts, check and radio
// states) and as the save writes them.
struct PanelSettings {
    std::string host = "127.0.0.1";
    std::string port = "38917";
    std::string device_port;
    std::string baud = "115200";
    std::string vid = "03EB";
    std::string pid = "6119";
    bool cloud = false;
    std::string wss_url = "wss://cloud.norvex.example/mcf/ws";
    std::string api_key;
    bool mock = false;
};

// Defaults for every key the file lacks; values shown exactly as read.
PanelSettings panel_settings_from(const std::unordered_map<std::string, std::string>& values);

// The ten KEY=VALUE lines the save writes, each ending in one line feed.
std::string settings_file_content(const PanelSettings& s);

// What the save writes over a file that holds `current_text`: the ten lines,
// then the file's DRIVER_CORS_ORIGINS line (the one the driver reads), as it
// stood, and a line feed. The panel does not edit the origins, and dropping
// the line would open the driver to every web origin.
std::string saved_settings_content(const PanelSettings& s, std::string_view current_text);

// A failed save: for a read or write of the file "{system message} (os error
// {number})".
struct FileError {
    std::string text;
    bool operator==(const FileError&) const = default;
};

// The file's bytes as they are now; empty when there is no such file.
Expected<std::string, FileError> current_file_bytes(const std::string& path);

// Replaces the file with `content` in one step: the bytes go to a new file
// beside it, private from its creation (the file holds the API key: the
// user only on Linux; the user, SYSTEM and the administrators on Windows),
// flushed to the disk, then moved over the old one. A failure at any point
// leaves the old file as it was and no new file behind. No folder is made.
Expected<void, FileError> write_settings_file(const std::string& path, std::string_view content);

// The save: reads the file as it is at this moment and writes
// saved_settings_content over it. A file that exists but cannot be read is
// left alone (its origins line could not be kept), and so is the file when a
// value holds a line break (CR or LF), which no line of it can carry.
Expected<void, FileError> save_settings_file(const std::string& path, const PanelSettings& s);

// Edit-box numbers: one optional '+' then ASCII digits, nothing trimmed;
// anything else falls back to the default.
std::uint16_t port_or_default(std::string_view text);  // 38917
std::uint32_t baud_or_default(std::string_view text);  // 115200

// "http://{host}:{port}" as the dashboard shows it.
std::string driver_url(std::string_view host, std::string_view port);

}  // namespace norvex::panel
