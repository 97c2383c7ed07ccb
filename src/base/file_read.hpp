// Reading a whole settings file, for the configuration loader and the
// control panel alike.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace norvex::files {

// Why a whole file could not be had. Only `Missing` is ordinary: a settings
// file that is there and cannot be read is worth a word to the user.
struct ReadFault {
    enum class Kind {
        Missing,     // nothing at the path
        NotAFile,    // a folder, a FIFO, a device
        Unreadable,  // the open or a read failed (`code` from the system)
        TooLarge,    // more than memory holds
    };
    Kind kind = Kind::Missing;
    int code = 0;  // errno or GetLastError(), for Unreadable
    bool operator==(const ReadFault&) const = default;
};

// The bytes of the regular file at `path`. Opening never waits on the file,
// and nothing is thrown.
Expected<std::string, ReadFault> read_regular_file(const std::filesystem::path& path) noexcept;

}  // namespace norvex::files
