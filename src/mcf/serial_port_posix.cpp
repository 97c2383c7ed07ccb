// Serial ports on Linux: termios in raw mode, reads through poll with the
// 100 ms time-out, an exclusive open through flock, enumeration from sysfs.
#include "mcf/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/number_text.hpp"
#include "mcf/serial_port_posix.hpp"

namespace norvex {
namespace {

// The poll wait in read(); when nothing becomes readable within it, read() returns Timeout, which
// keeps the 100 ms read time-out promised by SerialPort.
constexpr int READ_TIMEOUT_MS = 100;
// A write that cannot progress for this long is reported instead of blocking
// the device lock for ever.
constexpr int WRITE_STALL_MS = 5000;

// Builds a PortError from an errno value with strerror's text. Callers also pass chosen values
// (EINVAL, EBUSY, ETIMEDOUT, EIO) so that every error carries system text, and set the kind only
// where it is not Other.
PortError system_error(int err, PortError::Kind kind = PortError::Kind::Other) {
    return PortError{kind, std::strerror(err)};
}

// Only these exact rates have a termios constant here. Any other value, such as 14400 or 0, gives
// nullopt, and open_serial_port then fails with EINVAL before it opens the device.
std::optional<speed_t> speed_of(std::uint32_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 576000: return B576000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        case 1152000: return B1152000;
        case 1500000: return B1500000;
        case 2000000: return B2000000;
        default: return std::nullopt;
    }
}

// Owns the descriptor that open_serial_port opened non-blocking, so read and write_all wait
// through poll rather than in the system call. Copying is deleted so the descriptor is closed
// exactly once.
class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(int fd, std::string name) : fd_(fd) { name_ = std::move(name); }
    ~PosixSerialPort() override { ::close(fd_); }  // also drops the flock
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    // Loops until every byte is accepted; a partial write only advances `done`. For example, 10
    // bytes taken as 4 and then 6 need two writes.
    Expected<void, PortError> write_all(std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // An interrupted write is retried at once without polling.
            if (n < 0 && errno == EINTR) continue;
            // Any error other than would-block ends the call. A zero return or EAGAIN falls
            // through to wait for room.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return system_error(errno);
            pollfd p{fd_, POLLOUT, 0};
            // The stall limit applies to each wait, not to the whole call: after any progress the
            // next wait again gets the full 5000 ms.
            const int r = ::poll(&p, 1, WRITE_STALL_MS);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return system_error(errno);
            // The line accepted nothing for the whole stall, so this is reported as Timeout with
            // ETIMEDOUT's text.
            if (r == 0) return system_error(ETIMEDOUT, PortError::Kind::Timeout);
        }
        return {};
    }

    // With VMIN and VTIME at 0 and O_NONBLOCK set, a bare read would return at once, so poll does
    // the waiting. An interrupted poll restarts with a fresh 100 ms.
    Expected<std::size_t, PortError> read(std::span<std::uint8_t> buf) override {
        pollfd p{fd_, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, READ_TIMEOUT_MS);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return system_error(errno);
        if (r == 0) return PortError{PortError::Kind::Timeout, "Timed out"};
        ssize_t n;
        do {
            n = ::read(fd_, buf.data(), buf.size());
        } while (n < 0 && errno == EINTR);
        if (n > 0) return static_cast<std::size_t>(n);
        // poll reported data but none was there when read ran; this is treated like an empty wait.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return PortError{PortError::Kind::Timeout, "Timed out"};
        if (n < 0) return system_error(errno);
        // Readable yet nothing to read: the other end of the line is gone.
        return system_error(EIO);
    }

    Expected<void, PortError> discard_input() override {
        // TCIFLUSH drops bytes already received by the driver but not read yet; bytes still
        // arriving afterwards are kept.
        if (::tcflush(fd_, TCIFLUSH) != 0) return system_error(errno);
        return {};
    }

private:
    int fd_;
};

// Returns the first line of a sysfs attribute file with trailing CR, LF and spaces removed. It
// gives nullopt only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> read_attribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// Accepts 1 to 4 hex digits, so the value always fits 16 bits. For example, "0403" gives 0x0403
// (1027). Empty text, longer text or any non-hex character gives nullopt.
std::optional<std::uint16_t> read_hex_attribute(const std::filesystem::path& file) {
    auto text = read_attribute(file);
    if (!text || text->empty() || text->size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : *text) {
        const int d = hex_digit_value(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(v);
}

// Returns the last component of a symlink's target, for example "serial8250" for a driver link. A
// missing or unreadable link gives an empty string, which matches no name compared against it.
std::string link_name(const std::filesystem::path& link) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// One /sys/class/tty entry as a port record; none for ttys that are no serial port.
std::optional<PortRecord> describe_tty(const std::filesystem::path& entry) {
    namespace fs = std::filesystem;
    // Filesystem calls report through ec, so an entry that vanishes mid-walk yields nullopt
    // instead of throwing.
    std::error_code ec;
    const fs::path device_link = entry / "device";
    if (!fs::exists(device_link, ec)) return std::nullopt;  // virtual terminals, ptys
    // The legacy 8250 driver registers ports for every possible UART, present or not.
    if (link_name(device_link / "driver") == "serial8250") return std::nullopt;

    PortRecord record;
    // The device node path, for example entry ttyACM0 gives "/dev/ttyACM0".
    record.name = "/dev/" + entry.filename().string();
    // Resolving the link gives the real device-tree path, whose parents lead up through the USB
    // device.
    const fs::path device = fs::canonical(device_link, ec);
    if (ec) return std::nullopt;
    // The USB device is the nearest ancestor that carries idVendor.
    for (fs::path dir = device; dir.has_relative_path() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", ec)) continue;
        auto vid = read_hex_attribute(dir / "idVendor");
        auto pid = read_hex_attribute(dir / "idProduct");
        // An ancestor with idVendor but unreadable ids stops the search; the record then gets its
        // kind from the subsystem check below and no USB fields.
        if (!vid || !pid) break;
        record.kind = PortRecord::Kind::Usb;
        record.vid = *vid;
        record.pid = *pid;
        // Each of these strings stays nullopt when its file is absent.
        record.serial_number = read_attribute(dir / "serial");
        record.manufacturer = read_attribute(dir / "manufacturer");
        record.product = read_attribute(dir / "product");
        return record;
    }
    const std::string subsystem = link_name(device_link / "subsystem");
    // Without a USB ancestor, a pci subsystem link or an "rfcomm" name prefix decides the kind;
    // any other tty stays Unknown.
    if (subsystem == "pci") record.kind = PortRecord::Kind::Pci;
    else if (entry.filename().string().rfind("rfcomm", 0) == 0) record.kind = PortRecord::Kind::Bluetooth;
    return record;
}

}  // namespace

// The steps run in this order: check the rate, open, take the exclusive lock, then set raw 8N1.
// Each failure after the open closes the descriptor through `fail`.
Expected<std::unique_ptr<SerialPort>, PortError> open_serial_port(const std::string& path, std::uint32_t baud) {
    const auto speed = speed_of(baud);
    if (!speed) return system_error(EINVAL);
    // O_NOCTTY keeps the port from becoming the controlling terminal, O_CLOEXEC keeps it out of
    // child processes, and O_NONBLOCK makes reads and writes rely on poll.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // ENOENT maps to NotFound, EACCES or EBUSY map to Busy, and every other errno maps to
        // Other.
        const auto kind = err == ENOENT ? PortError::Kind::NotFound
                          : (err == EACCES || err == EBUSY) ? PortError::Kind::Busy
                                                             : PortError::Kind::Other;
        return system_error(err, kind);
    }
    auto fail = [fd](int err, PortError::Kind kind = PortError::Kind::Other) {
        ::close(fd);
        return system_error(err, kind);
    };
    // Two programs must never talk to the device at once; Windows refuses a
    // second open by itself, here the holder keeps an exclusive lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        // With LOCK_NB, EWOULDBLOCK means another holder has the lock, so it is reported as Busy
        // with EBUSY's text.
        return err == EWOULDBLOCK ? fail(EBUSY, PortError::Kind::Busy) : fail(err);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail(errno);
    ::cfmakeraw(&tio);
    // Clears the size, parity, two-stop-bit and hardware flow bits. The next line then sets 8
    // bits, ignores the modem lines and enables the receiver, which gives 8N1.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads return immediately with whatever is buffered; the time-out comes from poll in read().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) return fail(errno);
    // TCSANOW applies the settings at once, without waiting for pending output.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(errno);
    // The descriptor, and with it the lock, now belongs to the port object; name() is the path as
    // given.
    return std::make_unique<PosixSerialPort>(fd, path);
}

Expected<std::vector<PortRecord>, PortError> enumerate_serial_ports() {
    return detail::enumerate_tty_class("/sys/class/tty");
}

// Collects each entry that describe_tty accepts. An error opening the folder or advancing through
// it fails the whole listing with the system message.
Expected<std::vector<PortRecord>, PortError> detail::enumerate_tty_class(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<PortRecord> ports;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return PortError{PortError::Kind::Other, ec.message()};
    // Entries come and go while devices are plugged: walk without exceptions.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (auto record = describe_tty(it->path())) ports.push_back(std::move(*record));
    }
    if (ec) return PortError{PortError::Kind::Other, ec.message()};
    // The sort is plain string order, so "/dev/ttyACM10" comes before "/dev/ttyACM2".
    std::sort(ports.begin(), ports.end(), [](const PortRecord& a, const PortRecord& b) { return a.name < b.name; });
    return ports;
}

}  // namespace norvex
