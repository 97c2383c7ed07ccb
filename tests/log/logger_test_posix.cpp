/*
 * Defines test_env's set_env and unset_env on the POSIX environment, and tests the logger when
 * standard output is file descriptor 1. StdoutRedirect points descriptor 1 at a pipe or a file
 * while init_logging and the log calls run. Like the file tests, the PosixLogger fixture starts
 * from the default filter with NO_COLOR=1, leaves a silent logger behind, and restores both
 * variables through EnvGuard members.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "log/logger.hpp"
#include "log/logging_test_env.hpp"

namespace norvex::log {

namespace test_env {
// The final argument 1 overwrites a value that is already set.
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { ::unsetenv(name); }
}  // namespace test_env

namespace {

// Points file descriptor 1 at `fd` for the guard's lifetime.
class StdoutRedirect {
public:
    // Keeps a duplicate of the current descriptor 1 so the destructor can put it back; stdio's
    // buffer is flushed first so that earlier output does not end up in fd.
    explicit StdoutRedirect(int fd) : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        ::dup2(fd, STDOUT_FILENO);
    }
    // The saved duplicate is closed after it has been restored, so each guard leaves no descriptor
    // open.
    ~StdoutRedirect() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

class PosixLogger : public ::testing::Test {
protected:
    void SetUp() override {
        test_env::unset_env("NORVEX_LOG");
        test_env::set_env("NO_COLOR", "1");
    }
    void TearDown() override {
        test_env::set_env("NORVEX_LOG", "off");
        init_logging();
    }
    test_env::EnvGuard filter_env_{"NORVEX_LOG"};
    test_env::EnvGuard colour_env_{"NO_COLOR"};
};

TEST_F(PosixLogger, ClosedPipeOnStandardOutputDropsLinesQuietly) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // no reader: a write raises SIGPIPE and fails with EPIPE
    sigset_t before, after, pending;
    // Records the signal mask so the test can check that logging leaves it as it was.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        StdoutRedirect redirect(fds[1]);
        // Set up while descriptor 1 is the pipe that nobody reads, so both lines below are written
        // into it.
        init_logging();
        info("norvex", "nobody reads this");
        error("norvex", "nor this");
    }
    ::close(fds[1]);
    // Still alive; no SIGPIPE left pending, the signal mask as it was.
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was blocked during the write and left pending would be delivered later; none
    // may remain.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
}

TEST_F(PosixLogger, RedirectedStandardOutputGetsColourUnlessNoColor) {
    // The process id in the name keeps separate test processes apart.
    const auto path = std::filesystem::temp_directory_path() / ("norvex-log-stdout-" + std::to_string(::getpid()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        StdoutRedirect redirect(fd);
        test_env::unset_env("NO_COLOR");
        // With NO_COLOR unset and standard output a regular file, the first line is coloured; the
        // second setup, with NO_COLOR=1, writes plain.
        init_logging();
        info("norvex", "coloured");
        test_env::set_env("NO_COLOR", "1");
        init_logging();
        info("norvex", "plain");
    }
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    EXPECT_NE(text.find("\x1b[32m INFO\x1b[0m \x1b[2mnorvex\x1b[0m\x1b[2m:\x1b[0m coloured\n"), std::string::npos)
        << text;
    // The Z directly followed by the padded level only matches a line without colour codes.
    EXPECT_NE(text.find("Z  INFO norvex: plain\n"), std::string::npos) << text;
}

TEST_F(PosixLogger, FilterNotValidUtf8FallsBackToInfo) {
    // Valid as bytes ("debug" for all but one target), but not UTF-8.
    test_env::set_env("NORVEX_LOG", "norvex\xff=trace,debug");
    init_logging();
    // The invalid byte makes the whole value rejected, so the default info applies instead of
    // debug.
    EXPECT_FALSE(enabled(Level::Debug, "other"));
    EXPECT_TRUE(enabled(Level::Info, "other"));
    // A non-ASCII target that is valid UTF-8 parses, so the bare debug applies to other targets.
    test_env::set_env("NORVEX_LOG", "norvex\xc3\xa9=trace,debug");  // valid UTF-8 target
    init_logging();
    EXPECT_TRUE(enabled(Level::Debug, "other"));
}

}  // namespace
}  // namespace norvex::log
