#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "log/sink.hpp"

namespace norvex::log::detail {

namespace {

// Writes all of `data` to `fd`, stopping at the first error. A write to a
// pipe whose reader is gone must not kill the process with SIGPIPE: the
// signal is blocked on this thread for the write, and one that the write
// raised is taken off again before the mask is restored.
void write_all(int fd, std::string_view data) noexcept {
    sigset_t pipe_only, saved, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);

    bool broken_pipe = false;
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            broken_pipe = errno == EPIPE;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }

    if (broken_pipe && !was_pending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

class FdSink final : public Sink {
public:
    FdSink(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FdSink() override {
        if (owned_) ::close(fd_);
    }
    void write_line(std::string_view line) noexcept override {
        std::lock_guard lock(mutex_);
        write_all(fd_, line);
    }

private:
    std::mutex mutex_;
    int fd_;
    bool owned_;
};

}  // namespace

std::shared_ptr<Sink> stdout_sink() {
    static const auto sink = std::make_shared<FdSink>(STDOUT_FILENO, false);
    return sink;
}

std::shared_ptr<Sink> open_append_sink(const std::string& path) {
    // Read access too, to look at the last byte. That is only a nicety: when
    // the open with it fails for any reason, the file is still appended to.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const bool readable = fd >= 0;
    if (!readable) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    // A line cut short (a full disk) would have the next line glued to it.
    struct stat st {};
    char last = '\n';
    if (readable && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        write_all(fd, "\n");
    }
    return std::make_shared<FdSink>(fd, true);
}


}  // namespace norvex::log::detail
