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

namespace {
ReadFault unreadable(int code) { return ReadFault{ReadFault::Kind::Unreadable, code}; }
}  // namespace

Expected<std::string, ReadFault> read_regular_file(const std::filesystem::path& path) noexcept {
    // The type is looked at before the open, so that no device is opened, and
    // again on the open file in case the name changed in between; O_NONBLOCK
    // keeps the open of a FIFO that took its place from waiting for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return ReadFault{ReadFault::Kind::Missing};
        return unreadable(errno);
    }
    if (!S_ISREG(st.st_mode)) return ReadFault{ReadFault::Kind::NotAFile};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return unreadable(errno);
    Expected<std::string, ReadFault> out = ReadFault{ReadFault::Kind::NotAFile};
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
                    out = unreadable(errno);
                    break;
                }
                data.append(buffer, static_cast<std::size_t>(n));
            }
        }
    } catch (const std::bad_alloc&) {
        // More than memory holds: it cannot be read.
        out = ReadFault{ReadFault::Kind::TooLarge};
    } catch (const std::length_error&) {
        out = ReadFault{ReadFault::Kind::TooLarge};
    }
    ::close(fd);
    return out;
}

}  // namespace norvex::files
