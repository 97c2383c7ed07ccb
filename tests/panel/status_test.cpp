/*
 * Tests the panel's status helpers. These cover colour arithmetic on 0xRRGGBB values, and choosing
 * the device's serial port from enumerated PortRecords, either by the configured name or by USB
 * vendor and product ids. They also cover the badge texts and colours for a device poll, the
 * driver and the installed-service state, and the colour chosen for free status text.
 */
#include <gtest/gtest.h>

#include "panel/status.hpp"

namespace norvex::panel {
namespace {

TEST(PanelColours, TintAndPressed) {
    // The tint lightens a colour, so black becomes 0xE0E0E0 and white stays white. The pressed
    // shade darkens it, so white becomes 0xE0E0E0.
    EXPECT_EQ(badge_tint(GREEN), 0xE4F4EAu);
    EXPECT_EQ(badge_tint(GREY), 0xEEEEF0u);
    EXPECT_EQ(badge_tint(RED), 0xFAE7E7u);
    EXPECT_EQ(badge_tint(0x000000), 0xE0E0E0u);
    EXPECT_EQ(badge_tint(0xFFFFFF), 0xFFFFFFu);
    EXPECT_EQ(pressed_colour(ACCENT), 0x4146BCu);
    EXPECT_EQ(pressed_colour(GREEN), 0x1D9346u);
    EXPECT_EQ(pressed_colour(RED), 0xC13434u);
    EXPECT_EQ(pressed_colour(0xFFFFFF), 0xE0E0E0u);
}

// Builds a USB record with the given ids for the port-finding cases.
PortRecord usb(const char* name, std::uint16_t vid, std::uint16_t pid) {
    PortRecord p;
    p.name = name;
    p.kind = PortRecord::Kind::Usb;
    p.vid = vid;
    p.pid = pid;
    return p;
}

// Builds a PCI record, which carries no ids and so can only be matched by name.
PortRecord plain(const char* name) {
    PortRecord p;
    p.name = name;
    p.kind = PortRecord::Kind::Pci;
    return p;
}

TEST(PanelDetect, ByNameOrByIds) {
    // The list has two ports with the same ids, COM5 before COM6, so the id cases also show that
    // the first match in order wins.
    const std::vector<PortRecord> ports{plain("COM1"), usb("COM3", 0x1234, 0x0001), usb("COM5", 0x03EB, 0x6119),
                                        usb("COM6", 0x03EB, 0x6119)};
    struct Case {
        const char* port;
        const char* vid;
        const char* pid;
        std::optional<std::string> want;
    };
    // A named port is trimmed and compared ignoring case, and it never falls back to the ids. Ids
    // must be exactly four hexadecimal digits after trimming, in either case and without a "0x"
    // prefix. An empty or blank name means the port is found by ids.
    const Case cases[] = {
        {" com3 ", "", "", "COM3"},          // named port, case ignored, spelled as enumerated
        {"COM1", "FFFF", "FFFF", "COM1"},    // ids play no part when a port is named
        {"COM9", "03EB", "6119", std::nullopt},  // a named port that is absent: no fallback to the ids
        {"", " 03eb", "6119 ", "COM5"},      // first matching USB port
        {"  ", "0x03EB", "6119", std::nullopt},
        {"", "3EB", "6119", std::nullopt},   // four digits with leading zeros
        {"", "1234", "0001", "COM3"},
        {"", "ABCD", "0001", std::nullopt},  // no lone-port fallback
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_device_port(ports, c.port, c.vid, c.pid), c.want) << c.port << "/" << c.vid << "/" << c.pid;
    }
    // A single USB port with other ids is not chosen just because it is the only one, and an empty
    // list finds nothing, even by name.
    EXPECT_EQ(find_device_port({usb("COM4", 0x1111, 0x2222)}, "", "03EB", "6119"), std::nullopt);
    EXPECT_EQ(find_device_port({}, "COM3", "", ""), std::nullopt);
}

TEST(PanelBadges, PollAndServiceTexts) {
    // A found port is green, no port is grey, and a poll that failed (the unexpected value) is an
    // unknown grey state.
    EXPECT_EQ(device_poll_badge(std::optional<std::string>("COM3")), (Badge{"● Connecte", GREEN}));
    EXPECT_EQ(device_poll_badge(std::nullopt), (Badge{"○ Non connecte", GREY}));
    EXPECT_EQ(device_poll_badge(unexpected(std::string("x"))), (Badge{"? Etat inconnu", GREY}));
    EXPECT_EQ(driver_badge(true), (Badge{"● En cours", GREEN}));
    EXPECT_EQ(driver_badge(false), (Badge{"○ Arrete", GREY}));
    EXPECT_EQ(header_status_text(true), "Driver  ● En cours");
    EXPECT_EQ(header_status_text(false), "Driver  ○ Arrete");

    struct Case {
        ServiceQuery query;
        bool answers;
        Badge want;
    };
    // ServiceQuery holds either a service state or an error text, and the bool is whether the
    // driver answers. A running service is always green. A missing or stopped service is still
    // green when the driver answers, with the text saying how it runs. A failed query is "Inconnu"
    // whether or not the driver answers.
    const Case cases[] = {
        {ServiceState::NotInstalled, true, {"Driver en cours (mode application)", GREEN}},
        {ServiceState::NotInstalled, false, {"○ Non installe", GREY}},
        {ServiceState::Stopped, true, {"Driver en cours (service arrete)", GREEN}},
        {ServiceState::Stopped, false, {"⏸ Arrete", AMBER}},
        {ServiceState::Running, true, {"● En cours", GREEN}},
        {ServiceState::Running, false, {"● En cours", GREEN}},
        {std::string("Impossible d'ouvrir le SCM"), true, {"? Inconnu", GREY}},
        {std::string("OpenServiceW erreur 5"), false, {"? Inconnu", GREY}},
    };
    for (const auto& c : cases) EXPECT_EQ(service_badge(c.query, c.answers), c.want) << c.want.text;

    EXPECT_EQ(status_text_color("Installation en cours..."), GREEN);  // "en cours" anywhere
    EXPECT_EQ(status_text_color("Driver En Cours"), GREY);             // case counts
    EXPECT_EQ(status_text_color("Installation echouee"), GREY);
}

}  // namespace
}  // namespace norvex::panel
