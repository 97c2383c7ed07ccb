#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "log/logger.hpp"
#include "log/logging_test_env.hpp"

namespace norvex::log {

namespace test_env {
namespace {
std::wstring widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
}  // namespace
void set_env(const char* name, const std::string& value) {
    SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}
void unset_env(const char* name) { SetEnvironmentVariableW(widen(name).c_str(), nullptr); }
}  // namespace test_env

namespace {

// The whole content of a file, empty when it cannot be read.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the process's standard output handle for the guard's lifetime.
class StdoutHandle {
public:
    explicit StdoutHandle(HANDLE h) : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) { SetStdHandle(STD_OUTPUT_HANDLE, h); }
    ~StdoutHandle() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

private:
    HANDLE saved_;
};

class WindowsLogger : public ::testing::Test {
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

TEST_F(WindowsLogger, NoStandardOutputDropsLinesQuietly) {
    // A windowed program has a null standard output handle; a stale one is
    // invalid. Neither may fail or block.
    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(reinterpret_cast<void*>(0x7ffc))}) {
        StdoutHandle redirect(h);
        init_logging();
        info("norvex", "nobody reads this");
        error("norvex", "nor this");
    }
    SUCCEED();
}

TEST_F(WindowsLogger, RedirectedStandardOutputGetsColourUnlessNoColor) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("norvex-log-stdout-" + std::to_string(GetCurrentProcessId()) + ".txt");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
        StdoutHandle redirect(file);
        test_env::unset_env("NO_COLOR");
        init_logging();
        info("norvex", "coloured");
        test_env::set_env("NO_COLOR", "1");
        init_logging();
        info("norvex", "plain");
    }
    CloseHandle(file);
    const std::string text = file_text(path);
    std::filesystem::remove(path);
    EXPECT_NE(text.find("\x1b[32m INFO\x1b[0m \x1b[2mnorvex\x1b[0m\x1b[2m:\x1b[0m coloured\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Z  INFO norvex: plain\n"), std::string::npos) << text;
}

TEST_F(WindowsLogger, FilterNotValidUnicodeFallsBackToInfo) {
    // A lone surrogate in the variable: "debug" for every other target if it
    // were read, but it is not valid Unicode.
    SetEnvironmentVariableW(L"NORVEX_LOG", L"norvex\xD800=trace,debug");
    init_logging();
    EXPECT_FALSE(enabled(Level::Debug, "other"));
    EXPECT_TRUE(enabled(Level::Info, "other"));
    SetEnvironmentVariableW(L"NORVEX_LOG", L"norvex\x00E9=trace,debug");
    init_logging();
    EXPECT_TRUE(enabled(Level::Debug, "other"));
}

TEST_F(WindowsLogger, FileNameIsUtf8) {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string name = "norvex-journal-\xc3\xa9t\xc3\xa9-" + std::to_string(GetCurrentProcessId()) + ".log";
    const auto utf8_path = dir.string() + "\\" + name;
    init_logging(&utf8_path);
    info("norvex", "accent");
    init_logging();  // closes the file
    const auto wide_path = dir / std::filesystem::path(test_env::widen(name));
    const std::string text = file_text(wide_path);
    std::filesystem::remove(wide_path);
    EXPECT_NE(text.find("Z  INFO norvex: accent\n"), std::string::npos) << text;
}

// Another program that holds the log file open decides, by the sharing it
// allows, whether the logger may also read it. Reading is only needed to
// mend a cut last line: without it the lines are still appended to the file,
// never sent to a standard output that a service does not have.
TEST_F(WindowsLogger, AnotherProgramHoldingTheFileStillGetsItAppendedTo) {
    struct Holder {
        const char* name;
        DWORD access;
        DWORD share;
        bool mends_cut_line;  // the logger could read the last byte
    };
    const Holder holders[] = {
        {"appender that shares all", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
        {"reading appender that does not share reading", GENERIC_READ | FILE_APPEND_DATA,
         FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
        {"reader that does not share reading", GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
        {"appender that shares only writing", FILE_APPEND_DATA, FILE_SHARE_WRITE, false},
    };
    const auto dir = std::filesystem::temp_directory_path();
    for (const auto& holder : holders) {
        for (const std::string before : {"earlier line\n", "cut line"}) {
            const auto path = dir / ("norvex-log-held-" + std::to_string(GetCurrentProcessId()) + ".log");
            std::ofstream(path, std::ios::binary) << before;
            HANDLE held = CreateFileW(path.c_str(), holder.access, holder.share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE) << holder.name << ": " << GetLastError();
            // Standard output is a file of its own, to see that nothing lands there.
            const auto out_path = dir / ("norvex-log-held-out-" + std::to_string(GetCurrentProcessId()) + ".txt");
            HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(out, INVALID_HANDLE_VALUE);
            {
                StdoutHandle redirect(out);
                const std::string utf8 = path.string();
                init_logging(&utf8);
                info("norvex", "next");
                init_logging();  // closes the file
            }
            CloseHandle(out);
            CloseHandle(held);
            const std::string text = file_text(path);
            const std::string stdout_text = file_text(out_path);
            std::filesystem::remove(path);
            std::filesystem::remove(out_path);
            const std::string kept = before.back() == '\n' || !holder.mends_cut_line ? before : before + "\n";
            EXPECT_EQ(text.substr(0, kept.size()), kept) << holder.name << " / " << before;
            EXPECT_TRUE(text.size() > kept.size() && text.find("Z  INFO norvex: next\n", kept.size()) != std::string::npos &&
                        text.back() == '\n')
                << holder.name << " / " << before << ": " << text;
            EXPECT_EQ(stdout_text, "") << holder.name << " / " << before;
        }
    }
}

}  // namespace
}  // namespace norvex::log
