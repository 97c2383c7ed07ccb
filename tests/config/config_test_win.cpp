#include <windows.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "base/environment.hpp"
#include "config/readers.hpp"
#include "config/config_test_support.hpp"

namespace norvex {
namespace {

using LoadConfigWin = test::LoadConfigTest;

// Windows tests of the configuration loader, run with the shared fixture. They cover variable
// names matched without regard to case (beyond ASCII too), values with lone surrogates treated as
// unset, a length limit counted in UTF-16 units, a configuration file that cannot be read, and a
// ProgramData folder with a non-ASCII name. Each test puts a .env in the work folder and/or a
// configuration file under ProgramData, moves into the work folder, calls the loader, then checks
// DriverConfig fields or the environment.
TEST_F(LoadConfigWin, VariableNamesIgnoreCase) {
    // DEVICE_PID is already set, so 1111 must survive the file's device_pid=2222.
    ASSERT_TRUE(env::set("DEVICE_PID", "1111"));
    cwd_.change_to(work_dir("device_vid=abcd\n"));
    write_config_file("device_port=COM9\ndevice_pid=2222\nDEVICE_PORT=COM1\n");
    const DriverConfig c = load_config();
    // Within the file, the first spelling (COM9) wins over DEVICE_PORT=COM1, since both name one
    // variable.
    EXPECT_EQ(c.device_port, "COM9");
    EXPECT_EQ(c.device_vid, "ABCD");
    EXPECT_EQ(c.device_pid, "1111");
    EXPECT_EQ(env::get("Device_Port"), "COM9");
}

TEST_F(LoadConfigWin, LineForAVariableIgnoresCaseLikeTheLoader) {
    const std::string text = "driver_cors_origins=http://lower\nDRIVER_CORS_ORIGINS=http://upper\n";
    write_config_file(text);
    cwd_.change_to(work_dir());
    EXPECT_EQ(load_config().cors_origins, std::vector<std::string>{"http://lower"});
    // The line lookup must pick the same first case-insensitive match that the loader applied.
    EXPECT_EQ(config_file_line_for(text, "DRIVER_CORS_ORIGINS"), "driver_cors_origins=http://lower");
}

// Names beyond ASCII are matched by the system's case rules as well.
TEST_F(LoadConfigWin, NonAsciiNamesIgnoreCase) {
    const std::string lower = "norvex_\xC3\xA9t\xC3\xA9", upper = "NORVEX_\xC3\x89T\xC3\x89";
    // Only the lowercase name is guarded: under Windows case rules the uppercase one is the same
    // variable.
    test::EnvGuard guard({lower.c_str()});
    env::unset(lower);
    cwd_.change_to(work_dir("NORVEX_TEST_A=x\n"));
    write_config_file("norvex_test_a=y\n" + lower + "=1\n" + upper + "=2\nNORVEX_TEST_B=3\n");
    load_config();
    // The .env's x wins over the file's norvex_test_a=y, and the uppercase name reads back "1"
    // from the first line.
    EXPECT_EQ(env::get("NORVEX_TEST_A"), "x");
    EXPECT_EQ(env::get(upper), "1");
    EXPECT_EQ(env::get("NORVEX_TEST_B"), "3");
}

TEST_F(LoadConfigWin, LoneSurrogateCountsAsUnset) {
    // A lone high surrogate after "a", and a lone low surrogate; env::get treats both as unset, so
    // the files' values apply.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"DEVICE_VID", L"a\xD800"));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"DEVICE_PID", L"\xDC00"));
    EXPECT_EQ(env::get("DEVICE_VID"), std::nullopt);
    cwd_.change_to(work_dir("DEVICE_VID=abcd\n"));
    write_config_file("DEVICE_PID=ef01\n");
    const DriverConfig c = load_config();
    EXPECT_EQ(c.device_vid, "ABCD");
    EXPECT_EQ(c.device_pid, "EF01");
}

// The limit counts UTF-16 units: a character beyond U+FFFF takes two.
TEST_F(LoadConfigWin, ValueLengthCountsUtf16Units) {
    std::string longest;
    // 16383 copies, each 4 UTF-8 bytes and 2 UTF-16 units, give 32766 units: accepted, while one
    // more unit is rejected.
    for (int i = 0; i < 32766 / 2; ++i) longest += "\xF0\x9F\x98\x80";  // U+1F600
    EXPECT_TRUE(env::can_hold("NORVEX_TEST_A", longest));
    EXPECT_FALSE(env::can_hold("NORVEX_TEST_A", longest + "a"));
    cwd_.change_to(work_dir("NORVEX_TEST_A=" + longest + "\nNORVEX_TEST_B=${NORVEX_TEST_A}a\nDEVICE_PORT=COM2\n"));
    write_config_file("NORVEX_TEST_C=a" + longest + "\nDEVICE_VID=abcd\n");
    const DriverConfig c = load_config();
    EXPECT_EQ(env::get("NORVEX_TEST_A"), longest);
    // NORVEX_TEST_B expands to 32767 units and NORVEX_TEST_C also has 32767, so neither is set;
    // the lines after them still load.
    EXPECT_EQ(env::get("NORVEX_TEST_B"), std::nullopt);
    EXPECT_EQ(env::get("NORVEX_TEST_C"), std::nullopt);
    EXPECT_EQ(c.device_port, "COM2");
    EXPECT_EQ(c.device_vid, "ABCD");
}

// What stands at the configuration file's path and cannot be read is passed
// over and noted; a missing file or folder is not.
TEST_F(LoadConfigWin, ConfigurationFileThatCannotBeReadIsPassedOverAndNoted) {
    using Fault = files::ReadFault;
    const auto path = test::path_of(*config_file_path());
    cwd_.change_to(work_dir("DEVICE_PORT=COM1\n"));
    // Each load must still take DEVICE_PORT=COM1 from the .env, and every notice must name the
    // configuration file.
    const auto noted = [&] {
        const LoadedConfig loaded = load_config_with_notices();
        EXPECT_EQ(loaded.config.device_port, "COM1");
        std::vector<Fault> faults;
        for (const auto& n : loaded.notices) {
            EXPECT_EQ(n.kind, ConfigNotice::Kind::FileUnreadable);
            EXPECT_EQ(n.file, *config_file_path());
            faults.push_back(n.fault);
        }
        return faults;
    };
    // ProgramData's "pd" does not exist yet: a missing folder gives no notice.
    EXPECT_EQ(noted(), std::vector<Fault>{}) << "no folder";

    // A folder at the file's own path.
    std::filesystem::create_directories(path);
    EXPECT_EQ(noted(), std::vector<Fault>{Fault{Fault::Kind::NotAFile}}) << "a folder";
    std::filesystem::remove(path);

    write_config_file("DEVICE_PORT=COM9\n");
    // Share mode 0 makes any other open fail while holder stays open, so the loader gets
    // ERROR_SHARING_VIOLATION and COM9 is not applied.
    HANDLE holder = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(noted(), std::vector<Fault>{(Fault{Fault::Kind::Unreadable, ERROR_SHARING_VIOLATION})})
        << "held without sharing";
    ::CloseHandle(holder);
}

TEST_F(LoadConfigWin, NonAsciiProgramDataFolder) {
    // The literal is split so "es" is not read as part of the \xA9 hex escape.
    ASSERT_TRUE(env::set("ProgramData", test::utf8_of(tmp_.path() / "donn\xC3\xA9" "es")));
    write_config_file("DEVICE_PORT=COM5\n");
    cwd_.change_to(work_dir());
    EXPECT_EQ(load_config().device_port, "COM5");
}

}  // namespace
}  // namespace norvex
