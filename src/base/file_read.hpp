// Reading a whole settings file, for the configuration loader and the
// control panel alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norvex::files {

// The bytes of the regular file at `path`, or nothing when there is none
// there, it is something else (a folder, a FIFO, a device) or it cannot be
// read to its end. Opening never waits on the file, and nothing is thrown.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) noexcept;

}  // namespace norvex::files
