#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "panel/settings.hpp"
#include "config/config_test_support.hpp"

namespace norvex::panel {
namespace {

// The file's DACL as SDDL text.
std::wstring dacl_text(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &sd) != ERROR_SUCCESS) {
        return L"?";
    }
    wchar_t* text = nullptr;
    std::wstring out = L"?";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                               nullptr)) {
        out = text;
        ::LocalFree(text);
    }
    ::LocalFree(sd);
    return out;
}

// The access list of the saved file: SYSTEM and this user, no group of
// users and not everyone. (Wine shows a file's access from its Unix mode
// bits, so the administrators' entry and the protection from inherited
// entries cannot be seen here.)
void expect_private(const std::filesystem::path& path) {
    const std::wstring dacl = dacl_text(path);
    ASSERT_NE(dacl, L"?");
    EXPECT_NE(dacl.find(L"(A;;FA;;;SY)"), std::wstring::npos) << path;
    for (const wchar_t* others : {L";;;BU)", L";;;WD)", L";;;AU)"}) {
        EXPECT_EQ(dacl.find(others), std::wstring::npos) << path << " " << dacl;
    }
}

TEST(PanelSettingsWriteWin, FileIsPrivateWhetherNewOrReplaced) {
    test::TempDir tmp;
    const auto fresh = tmp.path() / "fresh.env";
    // An old file made with the folder's ordinary access, which everyone may read.
    const auto old = tmp.path() / "old.env";
    test::write_file(old, "DRIVER_API_KEY=x\n");
    ASSERT_NE(dacl_text(old).find(L";;;WD)"), std::wstring::npos) << "the old file is private already";
    for (const auto& path : {fresh, old}) {
        const auto written = write_settings_file(test::utf8_of(path), "DRIVER_API_KEY=secret\n");
        ASSERT_TRUE(written.ok()) << written.error().text;
        expect_private(path);
    }
}

TEST(PanelSettingsSaveWin, OriginsKeyCaseDoesNotCount) {
    // On Windows driver_cors_origins names the same variable: the first such
    // line is the one the driver reads.
    const std::string ten = settings_file_content(PanelSettings{});
    EXPECT_EQ(saved_settings_content(PanelSettings{}, "driver_cors_origins=http://a\nDRIVER_CORS_ORIGINS=http://b\n"),
              ten + "driver_cors_origins=http://a\n");
}

}  // namespace
}  // namespace norvex::panel
