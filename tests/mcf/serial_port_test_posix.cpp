// The Linux serial port layer on a pseudo-terminal: line settings, reads with
// the time-out, the exclusive open and the open errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mcf/port_open.hpp"
#include "mcf/serial_port.hpp"
#include "mcf/serial_port_posix.hpp"

namespace norvex {

// Lets gtest print port records in failure messages, with ids in hex and absent texts as "-"; it
// sits in namespace norvex rather than the unnamed one, so argument-dependent lookup finds it next
// to PortRecord.
void PrintTo(const PortRecord& p, std::ostream* os) {
    *os << "{" << p.name << " kind " << static_cast<int>(p.kind) << " " << std::hex << p.vid << ":" << p.pid << std::dec
        << " serial " << p.serial_number.value_or("-") << " mfg " << p.manufacturer.value_or("-") << " product "
        << p.product.value_or("-") << "}";
}

namespace {

// Opens a pseudo-terminal pair for each test: the port under test opens the slave by its path, and
// the test plays the device on the master.
class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256];
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
    }
    // Closes only the descriptors that a test has not already closed and set to -1.
    void TearDown() override {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    int master_ = -1, slave_ = -1;
    std::string path_;
};

// Reports a failed open without stopping the test and returns null, so the caller's ASSERT_TRUE
// ends it.
std::unique_ptr<SerialPort> must_open(const std::string& path, std::uint32_t baud = 115200) {
    auto opened = open_serial_port(path, baud);
    if (!opened.ok()) {
        ADD_FAILURE() << opened.error().text;
        return nullptr;
    }
    return std::move(opened).value();
}

TEST_F(Pty, RawEightNoneOneAndAllByteValuesBothWays) {
    auto port = must_open(path_, 9600);
    ASSERT_TRUE(port);
    // The settings the port made belong to the terminal, not to one descriptor, so the test reads
    // them back through its own slave descriptor.
    termios tio{};
    ASSERT_EQ(::tcgetattr(slave_, &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));

    // Sending all 256 byte values each way shows that no byte is translated, swallowed as flow
    // control or taken as a signal.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(port->write_all(all).ok());
    std::vector<std::uint8_t> got;
    // A read on the master may return only part of what was written, so reading goes on until all
    // 256 bytes have arrived.
    while (got.size() < all.size()) {
        std::uint8_t buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, all);

    ASSERT_EQ(::write(master_, all.data(), all.size()), 256);
    got.clear();
    // The port's reads may also come in pieces.
    while (got.size() < all.size()) {
        std::uint8_t buf[256];
        auto r = port->read(buf);
        ASSERT_TRUE(r.ok()) << r.error().text;
        got.insert(got.end(), buf, buf + *r);
    }
    EXPECT_EQ(got, all);
}

TEST_F(Pty, QuietLineIsATimeoutAndHangUpAnError) {
    auto port = must_open(path_);
    ASSERT_TRUE(port);
    std::uint8_t buf[256];
    // Nothing was written on the master, so the read ends with a timeout, not an error.
    auto r = port->read(buf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, PortError::Kind::Timeout);

    ::close(slave_);
    slave_ = -1;
    ::close(master_);
    master_ = -1;
    // With both ends closed, the read fails with EIO, reported as Other with the system text.
    r = port->read(buf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, PortError::Kind::Other);
    EXPECT_EQ(r.error().text, std::strerror(EIO));
}

TEST_F(Pty, SecondOpenIsBusyUntilTheFirstCloses) {
    auto first = must_open(path_);
    ASSERT_TRUE(first);
    // The first open holds the port exclusively, so a second open reports Busy, which is_port_busy
    // accepts.
    auto second = open_serial_port(path_, 115200);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, PortError::Kind::Busy);
    EXPECT_TRUE(detail::is_port_busy(second.error()));

    // The open with retries gives up after three attempts on a held port.
    DriverConfig config;
    config.device_port = path_;
    detail::PortSystem system;
    int pauses = 0;
    // Only the pause is replaced, so the real opens run and the retries cost no time; three busy
    // opens give two pauses.
    system.sleep = [&](std::chrono::milliseconds) { ++pauses; };
    auto held = detail::open_mcf_port_with(config, system);
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error(), DriverError::device_not_connected("Impossible d'ouvrir " + path_ + " : " + std::strerror(EBUSY)));
    EXPECT_EQ(pauses, 2);

    // Once the first port is closed, the path can be opened again.
    first.reset();
    EXPECT_TRUE(must_open(path_));
}

TEST(PosixSerialPort, OpenErrorsCarryTheSystemText) {
    // A missing path maps to NotFound; /dev/null opens but is not a terminal, so its error carries
    // the ENOTTY text.
    auto missing = open_serial_port("/dev/norvex-no-such-port", 115200);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, PortError::Kind::NotFound);
    EXPECT_EQ(missing.error().text, std::strerror(ENOENT));

    auto not_tty = open_serial_port("/dev/null", 115200);
    ASSERT_FALSE(not_tty.ok());
    EXPECT_EQ(not_tty.error().text, std::strerror(ENOTTY));
}

// A sysfs tty class folder with one port of each kind and the entries that
// are no serial port.
TEST(PosixSerialPort, EnumerationFromSysfs) {
    namespace fs = std::filesystem;
    // The process id keeps the folder apart from other runs, and leftovers from an earlier run are
    // removed first.
    const fs::path root = fs::temp_directory_path() / ("norvex-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    auto link = [](const fs::path& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(target, at);
    };
    const fs::path devices = root / "devices";
    // A USB device folder holds the id, name and serial files, and the tty sits under its
    // interface folder.
    const fs::path usb_dev = devices / "pci0000:00/0000:00:14.0/usb1/1-2";
    write(usb_dev / "idVendor", "03eb\n");
    write(usb_dev / "idProduct", "6119\n");
    write(usb_dev / "manufacturer", "Kestrum SA\n");
    write(usb_dev / "product", "MCF-200\n");
    write(usb_dev / "serial", "0042\n");
    fs::create_directories(usb_dev / "1-2:1.0/tty");
    link(devices / "bus/usb", usb_dev / "1-2:1.0/subsystem");
    // A USB device with ids only, so its record has no serial number, manufacturer or product.
    const fs::path bare_usb = devices / "pci0000:00/0000:00:14.0/usb1/1-3";
    write(bare_usb / "idVendor", "0403\n");
    write(bare_usb / "idProduct", "6001\n");
    fs::create_directories(bare_usb / "1-3:1.0/ttyUSB0");
    const fs::path pci_dev = devices / "pci0000:00/0000:00:16.3";
    link(devices / "bus/pci", pci_dev / "subsystem");
    // A platform serial8250 device; by the expected list, ttyS0 linked to it is left out, as is
    // tty0, which has no device link.
    const fs::path legacy = devices / "platform/serial8250";
    link(devices / "drivers/serial8250", legacy / "driver");

    const fs::path tty = root / "class/tty";
    link(usb_dev / "1-2:1.0", tty / "ttyACM0/device");
    link(bare_usb / "1-3:1.0", tty / "ttyUSB0/device");
    link(pci_dev, tty / "ttyS4/device");
    link(legacy, tty / "ttyS0/device");  // a UART slot with no chip
    fs::create_directories(tty / "tty0");  // a virtual terminal: no device

    auto listed = detail::enumerate_tty_class(tty.string());
    // The tree is removed before any assertion can stop the test.
    fs::remove_all(root);
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    // Ids are parsed from hex text, and the trailing newlines are dropped from the other files.
    PortRecord acm{"/dev/ttyACM0", PortRecord::Kind::Usb, 0x03EB, 0x6119, "0042", "Kestrum SA", "MCF-200"};
    PortRecord ftdi{"/dev/ttyUSB0", PortRecord::Kind::Usb, 0x0403, 0x6001, std::nullopt, std::nullopt, std::nullopt};
    PortRecord pci{"/dev/ttyS4", PortRecord::Kind::Pci, 0, 0, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(*listed, (std::vector<PortRecord>{acm, pci, ftdi}));  // by name

    // A missing class folder is an error, not an empty list.
    auto missing = detail::enumerate_tty_class((root / "nothing").string());
    EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace norvex
