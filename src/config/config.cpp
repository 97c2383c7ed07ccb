#include "config/config.hpp"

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

void apply_working_dotenv(EnvironmentFill& fill) {
    const auto path = find_working_dotenv();
    if (!path) return;
    const auto text = files::read_regular_file(*path);
    if (!text) return;
    // A line that does not read ends the file there: the pairs before it stay.
    (void)parse_dotenv(
        *text, [&](const std::string& name) { return fill.get(name); },
        [&](const std::string& key, const std::string& value) { fill.set_if_unset(key, value); });
}

// The configuration file is found through ProgramData as the working
// directory's file left it.
void apply_config_file(EnvironmentFill& fill) {
    const auto base = fill.get("ProgramData");
    if (!base) return;
    const auto text = files::read_regular_file(path_from_utf8(config_path_under(*base)));
    if (!text || !text::is_valid_utf8(*text)) return;
    for (const auto& [key, value] : parse_config_file(*text)) fill.set_if_unset(key, value);
}

}  // namespace

const DriverConfig& driver_config() {
    static const DriverConfig config = load_config();
    return config;
}

DriverConfig load_config() {
    EnvironmentFill fill;
    apply_working_dotenv(fill);
    apply_config_file(fill);
    fill.write();
    return config_from(env::get);
}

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
