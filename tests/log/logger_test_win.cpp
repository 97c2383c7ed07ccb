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
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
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
    std::string text;
    {
        std::ifstream in(wide_path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(wide_path);
    EXPECT_NE(text.find("Z  INFO norvex: accent\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace norvex::log
