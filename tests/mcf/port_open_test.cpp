// Port names, USB ids, the detection rule, listing, and the open with its
// busy retries, on port lists and open results given by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "mcf/frame.hpp"
#include "mcf/port_open.hpp"
#include "mcf/serial_port.hpp"

namespace norvex {
namespace {

using namespace std::chrono_literals;

TEST(PortPath, ComNamesFromTenUpGetTheDevicePrefix) {
    const std::pair<std::string, std::string> cases[] = {
        {"COM3", "COM3"},
        {" \tCOM12\u00A0\n", "\\\\.\\COM12"},
        {"com10", "\\\\.\\com10"},
        {"COM010", "\\\\.\\COM010"},
        {"COM9", "COM9"},
        {"COM0", "COM0"},
        {"COM65535", "\\\\.\\COM65535"},
        {"COM65536", "COM65536"},
        {"COM99999", "COM99999"},
        {"COM1A", "COM1A"},
        {"COM", "COM"},
        {"COM-12", "COM-12"},
        {"\u3000/dev/ttyACM0 ", "/dev/ttyACM0"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"   ", ""},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(detail::mcf_port_path(name), path) << name;
}

// The cases show that the text is trimmed, may lose a 0x prefix and one '+', and is read as
// hexadecimal up to FFFF, then written as four upper-case digits: "+3eb" is 0x3EB and gives
// "03EB", and "00003eb" gives the same; a '-', a second '+', inner blanks, 10000 and empty or
// blank text give nullopt.
TEST(UsbId, Normalize) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"03EB", "03EB"},
        {"0x03eb", "03EB"},
        {" 6119 ", "6119"},
        {"0x0x03EB", "03EB"},
        {"0X0x03EB", std::nullopt},  // "0X" goes, then "0x03EB" is no number
        {"0x 3eb", "03EB"},          // trimmed again after the prefix
        {"00003eb", "03EB"},
        {"+3eb", "03EB"},
        {"++3eb", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"-", std::nullopt},
        {"FFFF", "FFFF"},
        {"10000", std::nullopt},
        {"XYZ", std::nullopt},
        {"3 eb", std::nullopt},
        {"", std::nullopt},
        {" \u2003", std::nullopt},
        {"0x", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(normalize_usb_id(text), id) << text;
}

// Builds a USB port record with the given ids; its other fields keep their defaults.
PortRecord usb(std::string name, std::uint16_t vid, std::uint16_t pid) {
    PortRecord r;
    r.name = std::move(name);
    r.kind = PortRecord::Kind::Usb;
    r.vid = vid;
    r.pid = pid;
    return r;
}
// Builds a non-USB record, PCI unless another kind is given, whose ids keep their defaults.
PortRecord other(std::string name, PortRecord::Kind kind = PortRecord::Kind::Pci) {
    PortRecord r;
    r.name = std::move(name);
    r.kind = kind;
    return r;
}

// The cases show the rule: the first USB port whose ids equal the normalized ones wins; with no
// match, a lone USB port is taken whatever its ids and whatever other kinds sit beside it; two
// non-matching USB ports, no USB port or no port at all give nullopt.
TEST(Detection, RuleOnGivenPortLists) {
    struct Case {
        std::string name;
        std::vector<PortRecord> ports;
        std::string vid, pid;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"match by ids", {usb("COM3", 0x0403, 0x6001), usb("COM5", 0x03EB, 0x6119)}, "0x03eb", "6119", "COM5"},
        {"first of two matches", {usb("COM4", 0x03EB, 0x6119), usb("COM5", 0x03EB, 0x6119)}, "03EB", "6119", "COM4"},
        {"two USB, none matching", {usb("COM3", 1, 2), usb("COM4", 3, 4)}, "03EB", "6119", std::nullopt},
        {"one USB among others",
         {other("COM1"), usb("COM6", 1, 2), other("COM2", PortRecord::Kind::Bluetooth), other("COM9", PortRecord::Kind::Unknown)},
         "03EB", "6119", "COM6"},
        {"no USB", {other("COM1"), other("COM2")}, "03EB", "6119", std::nullopt},
        {"no ports", {}, "03EB", "6119", std::nullopt},
        {"bad vid despite one USB port", {usb("COM6", 0x03EB, 0x6119)}, "XYZ", "6119", std::nullopt},
        {"bad pid", {usb("COM6", 0x03EB, 0x6119)}, "03EB", "", std::nullopt},
    };
    for (const auto& c : cases) {
        int enumerations = 0;
        detail::PortSystem system;
        // Counts how often the port list is read, to check that it is read once, and only when
        // both ids are valid.
        system.enumerate = [&]() -> detail::PortList {
            ++enumerations;
            return c.ports;
        };
        EXPECT_EQ(detail::detect_mcf_port_with(c.vid, c.pid, system), c.found) << c.name;
        const bool ids_ok = normalize_usb_id(c.vid) && normalize_usb_id(c.pid);
        EXPECT_EQ(enumerations, ids_ok ? 1 : 0) << c.name;  // bad ids: the list is not even read
    }
    // A failed enumeration is reported as no port found, not as an error.
    detail::PortSystem failing;
    failing.enumerate = [] { return detail::PortList(PortError{PortError::Kind::Other, "no SetupAPI"}); };
    EXPECT_EQ(detail::detect_mcf_port_with("03EB", "6119", failing), std::nullopt);
}

// Each record becomes an entry under its name, and only USB records carry ids, written as four
// upper-case hex digits (0xA gives "000A"); a missing manufacturer or product becomes empty text,
// and an enumeration error becomes a serial error prefixed "Listage ports : ".
TEST(Listing, EntriesAndEnumerationError) {
    PortRecord full = usb("COM5", 0x03eb, 0x6119);
    full.manufacturer = "Kestrum";
    full.product = "MCF-200";
    full.serial_number = "A1";
    detail::PortSystem system;
    system.enumerate = [&] { return detail::PortList(std::vector<PortRecord>{other("COM1"), full, usb("COM7", 0xA, 0xBC)}); };
    auto listed = detail::list_serial_ports_with(system);
    ASSERT_TRUE(listed.ok());
    const std::vector<SerialPortEntry> expected = {
        {"COM1", std::nullopt},
        {"COM5", SerialPortEntry::Usb{"03EB", "6119", "Kestrum", "MCF-200"}},
        {"COM7", SerialPortEntry::Usb{"000A", "00BC", "", ""}},
    };
    EXPECT_EQ(*listed, expected);

    system.enumerate = [] { return detail::PortList(std::vector<PortRecord>{}); };
    listed = detail::list_serial_ports_with(system);
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->empty());

    system.enumerate = [] { return detail::PortList(PortError{PortError::Kind::Other, "Accès refusé."}); };
    listed = detail::list_serial_ports_with(system);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), DriverError::serial_error("Listage ports : Accès refusé."));
}

// Stands for an opened port with no device behind it: writes and input discards succeed and every
// read times out.
class NullPort final : public SerialPort {
public:
    Expected<void, PortError> write_all(std::span<const std::uint8_t>) override { return {}; }
    Expected<std::size_t, PortError> read(std::span<std::uint8_t>) override {
        return PortError{PortError::Kind::Timeout, ""};
    }
    Expected<void, PortError> discard_input() override { return {}; }
};

// Plays back open results and records the opens and pauses.
struct FakeOpens {
    // Each open call takes the next result from the front, so a case must list one result per open
    // it expects.
    std::deque<std::optional<PortError>> results;  // nullopt: the open succeeds
    std::vector<std::string> paths;
    std::vector<std::chrono::milliseconds> pauses;

    // The returned system captures this object, which must outlive it, and a copy of the port
    // list.
    detail::PortSystem system(std::vector<PortRecord> ports = {}) {
        detail::PortSystem s;
        s.enumerate = [ports] { return detail::PortList(ports); };
        // Records the path; the baud rate is ignored.
        s.open = [this](const std::string& path, std::uint32_t) -> detail::PortOpenResult {
            paths.push_back(path);
            auto next = results.front();
            results.pop_front();
            if (next) return *next;
            return std::make_unique<NullPort>();
        };
        // Records the pause instead of sleeping, so the retries run at once.
        s.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        return s;
    }
};

PortError open_error(std::string text) { return PortError{PortError::Kind::Other, std::move(text)}; }

// The cases show that an open failing with the Busy kind, or with a denied-access text such as
// "Accès refusé." or "Access is denied.", is retried after a 250 ms pause, up to three attempts:
// three busy failures mean three opens and two pauses. Any other error, the lower-case "accès
// refusé" included, ends the open at once, and the last error's text goes into the message.
TEST(OpenMcfPort, BusyRetries) {
    DriverConfig config;
    // The name is trimmed, and 12 is at least 10, so every open goes to \\.\COM12.
    config.device_port = " COM12 ";
    const auto denied = open_error("Accès refusé.");
    struct Case {
        std::string name;
        std::vector<std::optional<PortError>> results;
        std::size_t opens, pauses;
        std::optional<std::string> message;  // nullopt: opened
    };
    const Case cases[] = {
        {"busy three times", {denied, open_error("Access is denied."), open_error("x Permission Denied y")}, 3, 2,
         "Impossible d'ouvrir \\\\.\\COM12 : x Permission Denied y"},
        {"busy then another error", {denied, open_error("The system cannot find the file specified.")}, 2, 1,
         "Impossible d'ouvrir \\\\.\\COM12 : The system cannot find the file specified."},
        {"not busy: one attempt", {open_error("accès refusé")}, 1, 0, "Impossible d'ouvrir \\\\.\\COM12 : accès refusé"},
        {"held elsewhere (Busy kind)", {PortError{PortError::Kind::Busy, "Device or resource busy"}, std::nullopt}, 2, 1,
         std::nullopt},
        {"opens on the second attempt", {denied, std::nullopt}, 2, 1, std::nullopt},
        {"opens at once", {std::nullopt}, 1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeOpens fake;
        fake.results.assign(c.results.begin(), c.results.end());
        // A marker value: a successful open resets the counter to 0x20, and a failed one must
        // leave it at 0x99.
        MCF_SEQ.store(0x99);
        auto opened = detail::open_mcf_port_with(config, fake.system());
        EXPECT_EQ(fake.paths, std::vector<std::string>(c.opens, "\\\\.\\COM12")) << c.name;
        EXPECT_EQ(fake.pauses, std::vector<std::chrono::milliseconds>(c.pauses, 250ms)) << c.name;
        if (c.message) {
            ASSERT_FALSE(opened.ok()) << c.name;
            EXPECT_EQ(opened.error(), DriverError::device_not_connected(*c.message)) << c.name;
            EXPECT_EQ(MCF_SEQ.load(), 0x99) << c.name;  // a failed open leaves it alone
        } else {
            ASSERT_TRUE(opened.ok()) << c.name;
            EXPECT_EQ(MCF_SEQ.load(), 0x20) << c.name;
        }
    }
}

TEST(OpenMcfPort, NameResolution) {
    {
        DriverConfig config;  // no port: detection picks the single USB port
        FakeOpens fake;
        fake.results = {std::nullopt};
        // COM15 is taken through the lone-USB rule despite its ids 1 and 2, and it gets the prefix
        // since 15 is at least 10.
        auto opened = detail::open_mcf_port_with(config, fake.system({other("COM1"), usb("COM15", 1, 2)}));
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(fake.paths, std::vector<std::string>{"\\\\.\\COM15"});
    }
    {
        DriverConfig config;
        config.device_vid = "XYZ";
        config.device_pid = " 6119";
        FakeOpens fake;
        // With an invalid vid, detection gives up before any open, and the message quotes both ids
        // as configured, the leading blank included.
        auto opened = detail::open_mcf_port_with(config, fake.system({usb("COM15", 0x03EB, 0x6119)}));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), DriverError::device_not_connected("Module MCF introuvable (VID=XYZ PID= 6119)"));
        EXPECT_TRUE(fake.paths.empty());
    }
    {
        DriverConfig config;  // blanks are a configured name: the path is empty
        config.device_port = "  ";
        FakeOpens fake;
        fake.results = {open_error("The system cannot find the path specified.")};
        auto opened = detail::open_mcf_port_with(config, fake.system({usb("COM15", 0x03EB, 0x6119)}));
        // No detection happens even though a matching USB port is listed, and the empty path
        // leaves two spaces between "ouvrir" and the colon.
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(),
                  DriverError::device_not_connected("Impossible d'ouvrir  : The system cannot find the path specified."));
        EXPECT_EQ(fake.paths, std::vector<std::string>{""});
    }
}

}  // namespace
}  // namespace norvex
