// The configuration file's reading and replacement on Linux.
#include "panel/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace norvex::panel {
namespace {

// Builds the FileError text from the C library's message for the code and the code itself, so code
// 13 gives "{message} (os error 13)".
FileError os_error(int code) { return {fmt::format("{} (os error {})", std::strerror(code), code)}; }

// Every byte, or the first error.
int write_all(int fd, std::string_view content) {
    std::size_t done = 0;
    // ::write may take fewer bytes than asked, so the loop resumes at `done`; an interrupted call
    // is retried, any other failure returns its errno, and 0 means every byte went out.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Parent folder for the fsync after the rename: "a/b/.env" gives "a/b", "/.env" gives "/" and a
// bare ".env" gives ".".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Expected<std::string, FileError> current_file_bytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a missing folder on the way to it, counts as no file and gives empty
        // bytes; every other open failure is an error.
        if (errno == ENOENT || errno == ENOTDIR) return std::string();
        return os_error(errno);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is taken before close, which could overwrite it.
            const int code = errno;
            ::close(fd);
            return os_error(code);
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Expected<void, FileError> write_settings_file(const std::string& path, std::string_view content) {
    // mkostemp creates the file with mode 0600: private before the key is in it.
    std::string temp = path + ".XXXXXX";
    // The temporary name sits in the target's own folder, so the rename stays within one file
    // system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    const auto give_up = [&](int code) {
        ::unlink(temp.c_str());
        return os_error(code);
    };
    ::fchmod(fd, 0600);  // whatever the umask left
    int code = write_all(fd, content);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    // Only the first failure is kept, and close runs even after a failed write or fsync, so the
    // descriptor is not left open.
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) return give_up(code);
    if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
    // The new name itself reaches the disk with the folder's entry.
    const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is passed over: the file is already replaced and the save
    // still succeeds.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace norvex::panel
