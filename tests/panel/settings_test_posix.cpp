/*
 * Tests POSIX-only behaviour of the settings file. A written file gets mode 0600, whether it is
 * new or replaces a readable one. A write that fails part way, forced by a lowered file size
 * limit, leaves the old file and nothing beside it. The origins key is matched case-sensitively. A
 * path that is not a regular file, or that fails on read, gives an empty map.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "panel/settings.hpp"
#include "config/config_test_support.hpp"

namespace norvex::panel {
namespace {

TEST(PanelSettingsWritePosix, FileIsPrivateWhetherNewOrReplaced) {
    test::TempDir tmp;
    const auto fresh = tmp.path() / "fresh.env";
    const auto old = tmp.path() / "old.env";
    test::write_file(old, "DRIVER_API_KEY=x\n");
    ::chmod(old.c_str(), 0644);
    for (const auto& path : {fresh, old}) {
        const auto written = write_settings_file(test::utf8_of(path), "DRIVER_API_KEY=secret\n");
        ASSERT_TRUE(written.ok()) << written.error().text;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

// Lowers this process's file size limit for the life of the guard; a write
// past it fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, so the write past the limit returns EFBIG
    // instead of ending the process. Only the soft limit changes; keeping the hard limit lets the
    // destructor raise it back.
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Both the old limit and the old signal handler saved by the constructor are restored, so
    // later tests write at the normal size.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // Copying is deleted so one limit is never restored twice by two guards.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(PanelSettingsWritePosix, WriteThatFailsHalfWayLeavesTheOldFile) {
    test::TempDir tmp;
    const auto file = tmp.path() / ".env";
    const std::string old = "DRIVER_HOST=kept\nDRIVER_CORS_ORIGINS=https://a\n";
    test::write_file(file, old);
    PanelSettings s;
    // A 200-character key makes the ten lines far longer than the 64-byte limit, so the write
    // fails part way through.
    s.api_key = std::string(200, 'k');
    Expected<void, FileError> saved;
    {
        FileSizeLimit limit(64);
        saved = save_settings_file(test::utf8_of(file), s);
    }
    ASSERT_FALSE(saved.ok());
    // The error keeps the system's text and adds errno 27, which is EFBIG on Linux.
    EXPECT_EQ(saved.error().text, "File too large (os error 27)");
    std::ifstream in(file, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), old);
    std::size_t entries = 0;
    // Only the old file may remain. A second entry would be the partly written replacement.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "a half-written file was left beside the old one";
}

TEST(PanelSettingsSavePosix, OriginsKeyCaseCounts) {
    // On Linux driver_cors_origins is another variable, which the driver ignores.
    const std::string ten = settings_file_content(PanelSettings{});
    EXPECT_EQ(saved_settings_content(PanelSettings{}, "driver_cors_origins=http://a\nDRIVER_CORS_ORIGINS=http://b\n"),
              ten + "DRIVER_CORS_ORIGINS=http://b\n");
}

// The panel reads what the driver reads: nothing at the path that is not a
// regular file, or that fails once open, gives a value or stops the panel.
TEST(PanelSettingsReadPosix, FilesThatCannotBeReadGiveNoValue) {
    test::TempDir tmp;
    const auto path = tmp.path() / ".env";
    // Each case puts something other than a regular file at the path: a folder, a FIFO (which
    // would block an ordinary open), a link to a character device, and a link to a file whose open
    // succeeds but whose read fails.
    const std::pair<const char*, void (*)(const std::filesystem::path&)> cases[] = {
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a read error after the open",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/proc/self/mem", p); }},
    };
    for (const auto& [name, make] : cases) {
        make(path);
        EXPECT_TRUE(read_settings_file(test::utf8_of(path)).empty()) << name;
        // Removing the path between cases lets each maker create its own entry there.
        std::filesystem::remove_all(path);
    }
}

}  // namespace
}  // namespace norvex::panel
