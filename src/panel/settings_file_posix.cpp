#include <fcntl.h>
#include <sys/stat.h>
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

Expected<void, std::string> write_settings_file(const std::string& path, std::string_view content) {
    // The file holds the cloud API key: readable by its owner only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return os_error(code);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return os_error(errno);
    return {};
}

}  // namespace norvex::panel
