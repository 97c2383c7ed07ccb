#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "config/config.hpp"
#include "base/environment.hpp"
#include "config/config_test_support.hpp"

namespace norvex {
namespace {

using LoadConfigPosix = test::LoadConfigTest;

TEST_F(LoadConfigPosix, VariableNamesAreCaseSensitive) {
    cwd_.change_to(work_dir("device_vid=abcd\n"));
    write_config_file("device_port=COM9\n");
    const DriverConfig c = load_config();
    EXPECT_EQ(c.device_port, "");
    EXPECT_EQ(c.device_vid, "03EB");
    EXPECT_EQ(env::get("device_port"), "COM9");
    EXPECT_EQ(env::get("device_vid"), "abcd");
}

TEST_F(LoadConfigPosix, NonAsciiNamesAreCaseSensitive) {
    const std::string lower = "norvex_\xC3\xA9t\xC3\xA9", upper = "NORVEX_\xC3\x89T\xC3\x89";
    test::EnvGuard guard({lower.c_str(), upper.c_str()});
    env::unset(lower);
    env::unset(upper);
    cwd_.change_to(work_dir());
    write_config_file(lower + "=1\n" + upper + "=2\n");
    load_config();
    EXPECT_EQ(env::get(lower), "1");
    EXPECT_EQ(env::get(upper), "2");
}

TEST_F(LoadConfigPosix, ValueThatIsNotUtf8CountsAsUnset) {
    ASSERT_EQ(::setenv("DEVICE_VID", "\xFF", 1), 0);
    ASSERT_EQ(::setenv("DEVICE_PID", "\xFF", 1), 0);
    EXPECT_EQ(env::get("DEVICE_VID"), std::nullopt);
    cwd_.change_to(work_dir("DEVICE_VID=abcd\n"));
    write_config_file("DEVICE_PID=ef01\n");
    const DriverConfig c = load_config();
    EXPECT_EQ(c.device_vid, "ABCD");
    EXPECT_EQ(c.device_pid, "EF01");
}

// A working folder whose path is not UTF-8 is searched as any other, and its
// .env is named by its path's bytes (the log writes those that are not UTF-8
// as \xNN).
TEST_F(LoadConfigPosix, WorkingFolderWhosePathIsNotUtf8) {
    const auto folder = work_dir() / std::filesystem::path("caf\xE9");
    std::filesystem::create_directories(folder / "sub");
    test::write_file(folder / ".env", "DEVICE_PORT=COM7\nMCF_MOCK 1\n");
    test::write_file(work_dir() / ".env", "DEVICE_PORT=COM1\n");
    for (const auto& run_from : {folder, folder / "sub"}) {
        SCOPED_TRACE(run_from.native());
        env::unset("DEVICE_PORT");
        cwd_.change_to(run_from);
        const LoadedConfig loaded = load_config_with_notices();
        EXPECT_EQ(loaded.config.device_port, "COM7");
        ASSERT_EQ(loaded.notices.size(), 1u);
        EXPECT_EQ(loaded.notices[0].file, (folder / ".env").native());
    }
}

// Nothing at either file's path stops the loading: what is not a regular
// file, or fails to read once open, is passed over and the other file
// applies. A configuration file that cannot be read is noted; the search for
// the working directory's .env goes on past what is not a regular file.
TEST_F(LoadConfigPosix, FilesThatCannotBeReadArePassedOverAndNoted) {
    namespace fs = std::filesystem;
    using Fault = files::ReadFault;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        Fault fault;
        bool dotenv_noted;  // the working directory's search stops at it
    } const cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, {Fault::Kind::NotAFile}, false},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, {Fault::Kind::NotAFile},
         false},
        {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, {Fault::Kind::NotAFile}, false},
        {"a read error after the open", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); },
         {Fault::Kind::Unreadable, EIO}, true},
    };
    const fs::path config_path = test::path_of(*config_file_path());
    const fs::path work = work_dir();
    cwd_.change_to(work);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"DEVICE_PORT", "DEVICE_VID"}) env::unset(name);
        fs::remove_all(config_path);
        test::write_file(work / ".env", "DEVICE_PORT=COM1\n");
        c.make(config_path);
        const LoadedConfig at_config = load_config_with_notices();
        EXPECT_EQ(at_config.config.device_port, "COM1") << "at the configuration file's path";
        ConfigNotice expected;
        expected.kind = ConfigNotice::Kind::FileUnreadable;
        expected.file = *config_file_path();
        expected.fault = c.fault;
        EXPECT_EQ(at_config.notices, std::vector<ConfigNotice>{expected});

        env::unset("DEVICE_PORT");
        fs::remove_all(config_path);
        write_config_file("DEVICE_VID=abcd\n");
        fs::remove(work / ".env");
        c.make(work / ".env");
        const LoadedConfig at_dotenv = load_config_with_notices();
        EXPECT_EQ(at_dotenv.config.device_vid, "ABCD") << "at the working directory's .env";
        expected.file = test::utf8_of(work / ".env");
        EXPECT_EQ(at_dotenv.notices, c.dotenv_noted ? std::vector<ConfigNotice>{expected} : std::vector<ConfigNotice>{});
        fs::remove_all(work / ".env");
    }
}

}  // namespace
}  // namespace norvex
