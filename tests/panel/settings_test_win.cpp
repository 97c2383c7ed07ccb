#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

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

// Only a file the save creates: Wine shows a file's access from its Unix
// mode bits and does not reflect a DACL set later on an existing file.
TEST(PanelSettingsWriteWin, NewFileIsNotOpenToEveryUser) {
    test::TempDir tmp;
    const auto path = tmp.path() / ".env";
    ASSERT_TRUE(write_settings_file(test::utf8_of(path), "DRIVER_API_KEY=secret\n").ok());
    const std::wstring dacl = dacl_text(path);
    ASSERT_NE(dacl, L"?");
    EXPECT_NE(dacl.find(L";;;SY)"), std::wstring::npos);
    EXPECT_EQ(dacl.find(L";;;BU)"), std::wstring::npos);
    EXPECT_EQ(dacl.find(L";;;WD)"), std::wstring::npos);
}

}  // namespace
}  // namespace norvex::panel
