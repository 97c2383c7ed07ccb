#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace norvex
