/*
 * Tests the panel's settings file from end to end. This covers where the file lives, how its
 * KEY=VALUE text is parsed into a map, and how panel_settings_from fills PanelSettings with
 * defaults and derived flags. It also covers settings_file_content, which writes the ten keys the
 * panel owns, and the two ways of storing them. write_settings_file replaces the whole file.
 * save_settings_file first reads the current file, keeps its DRIVER_CORS_ORIGINS line after the
 * ten lines (saved_settings_content) and refuses values that contain line breaks. Both leave the
 * old bytes, and no extra file, when they fail. Port and baud parsing fall back to defaults on bad
 * text.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/settings.hpp"
#include "config/config_test_support.hpp"

namespace norvex::panel {
namespace {

// With no ProgramData the file is ".env" in the working directory. Otherwise a fixed
// backslash-separated tail is joined on, and a trailing '\\' or '/' on the base is not doubled:
// "C:\\PD\\" gives one separator, and "/pd/" keeps its slash before the tail.
TEST(PanelSettingsPath, ProgramDataJoinedOrWorkingDirectory) {
    EXPECT_EQ(settings_file_path_for(std::nullopt), ".env");
    EXPECT_EQ(settings_file_path_for("C:\\ProgramData"), "C:\\ProgramData\\kestrum\\vantrel\\config\\.env");
    EXPECT_EQ(settings_file_path_for("C:\\PD\\"), "C:\\PD\\kestrum\\vantrel\\config\\.env");
    EXPECT_EQ(settings_file_path_for("/pd/"), "/pd/kestrum\\vantrel\\config\\.env");

    // settings_file_path reads the real process environment. The guard restores ProgramData
    // afterwards so other tests see it unchanged.
    test::EnvGuard guard{"ProgramData"};
    env::unset("ProgramData");
    EXPECT_EQ(settings_file_path(), ".env");
    env::set("ProgramData", "D:\\data");
    EXPECT_EQ(settings_file_path(), "D:\\data\\kestrum\\vantrel\\config\\.env");
}

TEST(PanelSettingsRead, LinesKeysValuesAndQuotes) {
    // The lines test comment skipping, trimming of ASCII, CR and non-ASCII Unicode spaces around
    // keys and values, a later duplicate key overriding an earlier one, dropping lines without
    // '=', splitting at the first '=' only, and quote handling.
    const auto m = parse_settings_text(
        "  # DRIVER_HOST=commented\r\n"
        "DRIVER_HOST = first\n"
        "  DRIVER_HOST=  second  \r\n"
        "no equals sign here\n"
        "\n"
        "DRIVER_PORT=80=80\n"
        "DRIVER_MODE=\"\"cloud\"\"\n"
        "DEVICE_PORT=\"\"\"\n"
        "DRIVER_WSS_URL='wss://x/mcf/ws'\n"
        "DEVICE_VID=03eb\n"
        "\u3000DEVICE_PID=6119\u2003\n"
        "EMPTY=");
    // DRIVER_HOST appears twice after the commented line, and the later value, trimmed, wins.
    EXPECT_EQ(m.at("DRIVER_HOST"), "second");
    EXPECT_EQ(m.at("DRIVER_PORT"), "80=80");
    // Runs of double quotes are removed from both ends: `""cloud""` becomes "cloud" and `"""`
    // becomes empty. Single quotes are kept as written.
    EXPECT_EQ(m.at("DRIVER_MODE"), "cloud");
    EXPECT_EQ(m.at("DEVICE_PORT"), "");
    EXPECT_EQ(m.at("DRIVER_WSS_URL"), "'wss://x/mcf/ws'");
    EXPECT_EQ(m.at("DEVICE_VID"), "03eb");
    EXPECT_EQ(m.at("DEVICE_PID"), "6119");
    EXPECT_EQ(m.at("EMPTY"), "");
    EXPECT_EQ(m.count("no equals sign here"), 0u);
    // Eight keys remain. The comment line, the line without '=' and the blank line add nothing.
    EXPECT_EQ(m.size(), 8u);

    // One bad byte anywhere and nothing of the file is used.
    EXPECT_TRUE(parse_settings_text("DRIVER_HOST=a\nDRIVER_PORT=\xff\n").empty());
}

TEST(PanelSettingsRead, DefaultsAndDerivedStates) {
    // An empty map gives every default. The api key and device port default to empty, which means
    // no key and no named port.
    const PanelSettings none = panel_settings_from({});
    EXPECT_EQ(none.host, "127.0.0.1");
    EXPECT_EQ(none.port, "38917");
    EXPECT_EQ(none.device_port, "");
    EXPECT_EQ(none.vid, "03EB");
    EXPECT_EQ(none.pid, "6119");
    EXPECT_EQ(none.baud, "115200");
    EXPECT_FALSE(none.mock);
    EXPECT_FALSE(none.cloud);
    EXPECT_EQ(none.wss_url, "wss://cloud.norvex.example/mcf/ws");
    EXPECT_EQ(none.api_key, "");
    // What a save writes from a file with none of the keys (the settings page lists it).
    EXPECT_EQ(saved_settings_content(none, ""),
              "DRIVER_HOST=127.0.0.1\nDRIVER_PORT=38917\nDEVICE_PORT=\nDEVICE_BAUD=115200\nDEVICE_VID=03EB\n"
              "DEVICE_PID=6119\nDRIVER_MODE=local\nDRIVER_WSS_URL=wss://cloud.norvex.example/mcf/ws\n"
              "DRIVER_API_KEY=\nMCF_MOCK=false\n");

    struct Case {
        const char* text;
        bool mock;
        bool cloud;
    };
    // mock is true for "yes", "1" or "true" in any case after trimming, but not for "on". cloud
    // needs the value to equal "cloud" ignoring case. In `" cloud"` the space sits inside the
    // quotes, so it survives quote removal and the test fails.
    const Case cases[] = {
        {"MCF_MOCK=  YES  \nDRIVER_MODE=Cloud\n", true, true},
        {"MCF_MOCK=1\nDRIVER_MODE=\"cloud\"\n", true, true},
        {"MCF_MOCK=True\nDRIVER_MODE=\" cloud\"\n", true, false},
        {"MCF_MOCK=on\nDRIVER_MODE=CLOUD\n", false, true},
        {"MCF_MOCK=0\nDRIVER_MODE=local\n", false, false},
    };
    for (const auto& c : cases) {
        const PanelSettings s = panel_settings_from(parse_settings_text(c.text));
        EXPECT_EQ(s.mock, c.mock) << c.text;
        EXPECT_EQ(s.cloud, c.cloud) << c.text;
    }
}

TEST(PanelSettingsWrite, TenLinesAsTyped) {
    // Values are written exactly as typed: the spaces around the host, the '+' on the port, and
    // the '=' and quotes in the api key are not trimmed, quoted or escaped. This is why a line
    // break in a value has to be refused by the save.
    PanelSettings s;
    s.host = " 10.0.0.1 ";
    s.port = "+8080";
    s.device_port = "COM3";
    s.baud = "9600";
    s.vid = "03eb";
    s.pid = "6119";
    s.cloud = true;
    s.wss_url = "wss://a/mcf/ws";
    s.api_key = "k=\"1\"";
    s.mock = false;
    EXPECT_EQ(settings_file_content(s),
              "DRIVER_HOST= 10.0.0.1 \nDRIVER_PORT=+8080\nDEVICE_PORT=COM3\nDEVICE_BAUD=9600\nDEVICE_VID=03eb\n"
              "DEVICE_PID=6119\nDRIVER_MODE=cloud\nDRIVER_WSS_URL=wss://a/mcf/ws\nDRIVER_API_KEY=k=\"1\"\nMCF_MOCK=false\n");
    // The two flags are written as words: cloud becomes DRIVER_MODE=cloud or local, and mock
    // becomes MCF_MOCK=true or false.
    s.cloud = false;
    s.mock = true;
    const std::string local = settings_file_content(s);
    EXPECT_NE(local.find("\nDRIVER_MODE=local\n"), std::string::npos);
    EXPECT_TRUE(local.ends_with("\nMCF_MOCK=true\n"));
}

TEST(PanelSettingsWrite, ReplacesTheWholeFileAndReportsAMissingFolder) {
    test::TempDir tmp;
    const std::string path = test::utf8_of(tmp.path() / ".env");
    test::write_file(tmp.path() / ".env", "DRIVER_CORS_ORIGINS=http://x\n# note\nOTHER=1\nDRIVER_HOST=h\n");
    const std::string content = settings_file_content(PanelSettings{});
    // Unlike save_settings_file, this write keeps nothing of the old file: its origins line,
    // comment and other keys are all gone.
    const auto written = write_settings_file(path, content);
    EXPECT_TRUE(written.ok()) << written.error().text;
    std::ifstream in(tmp.path() / ".env", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), content);
    // What the panel saved reads back as the same settings.
    const PanelSettings back = panel_settings_from(read_settings_file(path));
    EXPECT_EQ(settings_file_content(back), content);

    // When the folder is missing, the error text ends in " (os error N)", the folder is not
    // created, and reading the path gives an empty map rather than an error.
    const auto refused = write_settings_file(test::utf8_of(tmp.path() / "missing" / ".env"), content);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().text.ends_with(")")) << refused.error().text;
    EXPECT_NE(refused.error().text.find(" (os error "), std::string::npos) << refused.error().text;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "missing"));
    EXPECT_TRUE(read_settings_file(test::utf8_of(tmp.path() / "missing" / ".env")).empty());
}

// The names in a folder, to see that a save leaves no file of its own behind.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    // The names are sorted so the comparison does not depend on the order the directory lists
    // them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(test::utf8_of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::string bytes_of(const std::filesystem::path& path) {
    // The file is read in binary so line endings are compared exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    return got.str();
}

TEST(PanelSettingsSave, KeepsTheOriginsLineTheDriverReads) {
    // A line is kept only if its key, after leading whitespace, is exactly DRIVER_CORS_ORIGINS. A
    // comment, an "export " prefix, a longer key or a byte-order mark in front does not match. The
    // first such line is kept, written as it stands except that its line end becomes "\n", even
    // when the file has no final line feed. If any byte of the file is not valid UTF-8, nothing is
    // kept.
    const std::string ten = settings_file_content(PanelSettings{});
    struct Case {
        const char* name;
        std::string current;
        std::string kept;  // after the ten lines
    } const cases[] = {
        {"no file", "", ""},
        {"no origins line", "DRIVER_HOST=h\nOTHER=1\n", ""},
        {"commented out", "# DRIVER_CORS_ORIGINS=http://a\n", ""},
        {"other keys that begin alike", "DRIVER_CORS_ORIGINS_X=1\nexport DRIVER_CORS_ORIGINS=2\n", ""},
        {"one line", "DRIVER_HOST=h\nDRIVER_CORS_ORIGINS=http://a,http://b\nMCF_MOCK=1\n",
         "DRIVER_CORS_ORIGINS=http://a,http://b\n"},
        // The driver's loader sets a variable only while it is unset.
        {"several: the first, as the driver reads it",
         "DRIVER_CORS_ORIGINS=http://first\nDRIVER_CORS_ORIGINS=http://second\n", "DRIVER_CORS_ORIGINS=http://first\n"},
        {"crlf line end dropped", "DRIVER_CORS_ORIGINS=http://a\r\nX=1\r\n", "DRIVER_CORS_ORIGINS=http://a\n"},
        {"last line without a line feed", "X=1\nDRIVER_CORS_ORIGINS=http://a", "DRIVER_CORS_ORIGINS=http://a\n"},
        {"spaces, quotes and a comment kept as written",
         "  DRIVER_CORS_ORIGINS = \"http://a, 'http://b'\" # prod\t\r\n",
         "  DRIVER_CORS_ORIGINS = \"http://a, 'http://b'\" # prod\t\n"},
        {"empty value", "DRIVER_CORS_ORIGINS=\n", "DRIVER_CORS_ORIGINS=\n"},
        {"byte-order mark before the key", "\xEF\xBB\xBF" "DRIVER_CORS_ORIGINS=http://a\n", ""},
        // The driver reads nothing of such a file, and these bytes would
        // spoil the new one for it.
        {"text that is not UTF-8", "DRIVER_CORS_ORIGINS=http://a\nX=\xFF\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(saved_settings_content(PanelSettings{}, c.current), ten + c.kept) << c.name;
}

TEST(PanelSettingsSave, ReplacesTheFileKeepingItsOriginsAndLeavesNothingBeside) {
    test::TempDir tmp;
    const auto file = tmp.path() / ".env";
    const std::string path = test::utf8_of(file);
    // The file holds a comment, an origins line with spaces around '=' and after the value, and an
    // old host. Only the origins line survives, byte for byte, after the ten new lines.
    test::write_file(file, "# by hand\nDRIVER_CORS_ORIGINS = https://shop.example \nDRIVER_HOST=old\n");
    PanelSettings s;
    s.host = "new";
    const auto first = save_settings_file(path, s);
    ASSERT_TRUE(first.ok()) << first.error().text;
    const std::string saved = bytes_of(file);
    EXPECT_EQ(saved, settings_file_content(s) + "DRIVER_CORS_ORIGINS = https://shop.example \n");
    // A single ".env" in the folder shows the save left no temporary file of its own beside it.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{".env"});
    // A second save keeps the line again, once.
    const auto second = save_settings_file(path, s);
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_EQ(bytes_of(file), saved);

    // No folder: nothing is made.
    const auto refused = save_settings_file(test::utf8_of(tmp.path() / "missing" / ".env"), s);
    // When the folder is missing, the save fails with an os error and the temporary folder still
    // holds only the earlier file.
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text.find(" (os error "), std::string::npos) << refused.error().text;
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{".env"});
}

TEST(PanelSettingsSave, FileThatCannotBeReadIsLeftAlone) {
    // A folder in the file's place: it exists but has no bytes to read, so
    // its origins line could not be kept.
    test::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / ".env" / "inside");
    const auto refused = save_settings_file(test::utf8_of(tmp.path() / ".env"), PanelSettings{});
    // The save refuses instead of writing without the origins line, and the folder and its
    // contents are untouched.
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text.find(" (os error "), std::string::npos) << refused.error().text;
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / ".env" / "inside"));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{".env"});
}

// A line break in any value refuses the save: the file keeps exactly its
// lines, and the driver and the panel go on reading the same values.
TEST(PanelSettingsSave, ValueWithALineBreakIsRefused) {
    test::TempDir tmp;
    const auto file = tmp.path() / ".env";
    const std::string before = "DRIVER_HOST=h\nDEVICE_PORT=COM1\nMCF_MOCK=false\n";
    struct Case {
        const char* key;
        std::string PanelSettings::*field;
    } const fields[] = {
        {"DRIVER_HOST", &PanelSettings::host},       {"DRIVER_PORT", &PanelSettings::port},
        {"DEVICE_PORT", &PanelSettings::device_port}, {"DEVICE_BAUD", &PanelSettings::baud},
        {"DEVICE_VID", &PanelSettings::vid},          {"DEVICE_PID", &PanelSettings::pid},
        {"DRIVER_WSS_URL", &PanelSettings::wss_url},  {"DRIVER_API_KEY", &PanelSettings::api_key},
    };
    // Every string field is tried with four breaks: an LF that would inject other keys, a lone CR,
    // CRLF and a bare LF. The file is rewritten to `before` each time so that a wrongly accepted
    // save would show up as changed bytes.
    for (const auto& f : fields) {
        for (const char* value : {"wss://h/ws\nMCF_MOCK=true\nDEVICE_PORT=EVIL", "a\rb", "a\r\n", "\n"}) {
            SCOPED_TRACE(::testing::Message() << f.key << " = " << ::testing::PrintToString(std::string(value)));
            test::write_file(file, before);
            PanelSettings s;
            s.device_port = "COM1";
            // The pointer to member sets only the field under test. The error must name that
            // field's key.
            s.*f.field = value;
            const auto refused = save_settings_file(test::utf8_of(file), s);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().text, std::string("la valeur de ") + f.key + " contient un saut de ligne");
            EXPECT_EQ(bytes_of(file), before);
        }
    }
    // A tab is not a line break. It is saved, and it reads back unchanged because trimming only
    // touches the ends of a value.
    PanelSettings tab;
    tab.api_key = "a\tb";  // other control characters fit on a line
    ASSERT_TRUE(save_settings_file(test::utf8_of(file), tab).ok());
    EXPECT_EQ(panel_settings_from(read_settings_file(test::utf8_of(file))).api_key, "a\tb");
}

TEST(PanelSettingsWrite, RefusedReplaceLeavesWhatWasThereAndNothingBeside) {
    // A folder in the file's place cannot be replaced by a file.
    test::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / ".env" / "inside");
    // write_settings_file also fails when a folder occupies the path. It leaves the folder's
    // contents and creates nothing beside them.
    const auto refused = write_settings_file(test::utf8_of(tmp.path() / ".env"), "DRIVER_HOST=h\n");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text.find(" (os error "), std::string::npos) << refused.error().text;
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / ".env" / "inside"));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{".env"});
}

TEST(PanelSettingsNumbers, PortAndBaudFallBack) {
    struct Case {
        const char* text;
        std::uint16_t port;
        std::uint32_t baud;
    };
    // Both parsers accept only digits with an optional leading '+', and no spaces. The port must
    // fit 0 to 65535, otherwise 38917 is used; the baud must fit 32 bits, otherwise 115200. So
    // "65536" is a valid baud but not a valid port, "4294967296" is neither, and "0" is accepted
    // by both.
    const Case cases[] = {
        {"", 38917, 115200},        {"-1", 38917, 115200},      {" 80", 38917, 115200},
        {"80 ", 38917, 115200},     {"65536", 38917, 65536},    {"+8080", 8080, 8080},
        {"0", 0, 0},                {"+", 38917, 115200},       {"abc", 38917, 115200},
        {"4294967296", 38917, 115200}, {"4294967295", 38917, 4294967295u}, {"9600", 9600, 9600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(port_or_default(c.text), c.port) << c.text;
        EXPECT_EQ(baud_or_default(c.text), c.baud) << c.text;
    }
    // driver_url does no trimming: the host's spaces go straight into the URL.
    EXPECT_EQ(driver_url(" h ", "80"), "http:// h :80");
}

}  // namespace
}  // namespace norvex::panel
