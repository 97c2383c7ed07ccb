// Whole-file reads on Linux, with the system calls themselves: a failed
// read is an error code, not an exception from the stream library.
#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace norvex::files {

std::optional<std::string> read_regular_file(const std::filesystem::path& path) noexcept {
    // The type is looked at before the open, so that no device is opened, and
    // again on the open file in case the name changed in between; O_NONBLOCK
    // keeps the open of a FIFO that took its place from waiting for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    try {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            std::string data;
            data.reserve(static_cast<std::size_t>(st.st_size));
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n == 0) {
                    out = std::move(data);
                    break;
                }
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                data.append(buffer, static_cast<std::size_t>(n));
            }
        }
    } catch (const std::bad_alloc&) {
        // More than memory holds: it cannot be read.
    } catch (const std::length_error&) {
    }
    ::close(fd);
    return out;
}

}  // namespace norvex::files
