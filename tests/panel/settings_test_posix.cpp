#include <sys/stat.h>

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
        ASSERT_TRUE(write_settings_file(test::utf8_of(path), "DRIVER_API_KEY=secret\n").ok());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

}  // namespace
}  // namespace norvex::panel
