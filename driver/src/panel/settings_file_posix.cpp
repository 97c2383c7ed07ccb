/*
 * Writes a settings file on POSIX, creating it with mode 0644 or truncating it, and loops because
 * write may accept fewer bytes than asked; nullopt means success, otherwise the strerror text with
 * its code.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "panel/settings.hpp"

namespace norvex::panel {
namespace {
std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }
}  // namespace

std::optional<std::string> write_settings_file(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return os_error(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first, since close may overwrite it.
            const int code = errno;
            ::close(fd);
            return os_error(code);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return os_error(errno);
    return std::nullopt;
}

}  // namespace norvex::panel
