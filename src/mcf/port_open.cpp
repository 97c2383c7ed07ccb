// Finding, opening and listing the device's serial port.
#include "mcf/port_open.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "mcf/frame.hpp"

namespace norvex::detail {
namespace {

// Four upper-case hex digits with leading zeros, e.g. 0x403 gives "0403", the form pick_mcf_port
// compares against and SerialPortEntry shows.
std::string hex4(std::uint16_t v) { return fmt::format("{:04X}", v); }

}  // namespace

std::string mcf_port_path(std::string_view name) {
    const std::string_view t = text::trim(name);
    // Only numbered COM names from 10 up need the device namespace on Windows.
    const bool com_prefix = t.size() > 3 && (t[0] == 'C' || t[0] == 'c') && (t[1] == 'O' || t[1] == 'o') &&
                            (t[2] == 'M' || t[2] == 'm');
    if (com_prefix) {
        const std::string_view digits = t.substr(3);
        bool all_digits = true;
        unsigned value = 0;
        bool fits = true;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                all_digits = false;
                break;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Past 0xFFFF the name is marked unfit and the value pinned, so long digit runs cannot
            // wrap back into the prefixed range; "COM99999" stays unprefixed.
            if (value > 0xFFFF) fits = false, value = 0x10000;
        }
        // The prefix goes before the trimmed name as written: " com12 " opens "\\.\com12", while
        // "COM9", "COM" and "COM1a" stay as they are.
        if (all_digits && fits && value >= 10) return "\\\\.\\" + std::string(t);
    }
    return std::string(t);
}

bool is_port_busy(const PortError& error) {
    const std::string& m = error.text;
    // Busy is recognised by the error's kind or by an access-denied text in French or English, or
    // "permission denied" in any letter case.
    return error.kind == PortError::Kind::Busy || m.find("Accès refusé") != std::string::npos ||
           m.find("Access is denied") != std::string::npos ||
           text::ascii_lower(m).find("permission denied") != std::string::npos;
}

Result<std::unique_ptr<SerialPort>> open_mcf_port_with(const DriverConfig& config, const PortSystem& system) {
    std::string name;
    // A configured port name wins; USB detection runs only when none is set.
    if (!config.device_port.empty()) {
        name = config.device_port;
    } else if (auto detected = detect_mcf_port_with(config.device_vid, config.device_pid, system)) {
        name = std::move(*detected);
    } else {
        return DriverError::device_not_connected(
            fmt::format("Module MCF introuvable (VID={} PID={})", config.device_vid, config.device_pid));
    }
    const std::string path = mcf_port_path(name);
    // Only busy failures are retried: at most PORT_OPEN_ATTEMPTS opens with a PORT_BUSY_PAUSE
    // sleep between them, so three busy answers cost two pauses before the error. Any other
    // failure returns at once.
    for (int attempt = 1;; ++attempt) {
        auto opened = system.open(path, config.device_baud);
        if (opened.ok()) {
            // Each newly opened port restarts the sequence byte at 0x20.
            MCF_SEQ.store(0x20, std::memory_order_seq_cst);
            return std::move(opened).value();
        }
        const PortError& error = opened.error();
        if (is_port_busy(error) && attempt < PORT_OPEN_ATTEMPTS) {
            // An injected sleep replaces the real pause, so tests can run the retries without
            // waiting.
            if (system.sleep) system.sleep(PORT_BUSY_PAUSE);
            else std::this_thread::sleep_for(PORT_BUSY_PAUSE);
            continue;
        }
        return DriverError::device_not_connected(fmt::format("Impossible d'ouvrir {} : {}", path, error.text));
    }
}

std::optional<std::string> pick_mcf_port(const std::vector<PortRecord>& ports, std::string_view vid,
                                         std::string_view pid) {
    const PortRecord* only_usb = nullptr;
    int usb_count = 0;
    for (const auto& port : ports) {
        if (port.kind != PortRecord::Kind::Usb) continue;
        // The first USB port whose ids match is returned; non-USB ports are never candidates.
        if (hex4(port.vid) == vid && hex4(port.pid) == pid) return port.name;
        // usb_count counts only USB ports whose ids did not match, since a match has already
        // returned.
        ++usb_count;
        only_usb = &port;
    }
    // A single USB serial adapter is taken to be the device whatever its ids.
    if (usb_count == 1) return only_usb->name;
    // Two or more unmatched USB ports, or none at all, give no port.
    return std::nullopt;
}

std::optional<std::string> detect_mcf_port_with(std::string_view device_vid, std::string_view device_pid,
                                                const PortSystem& system) {
    const auto vid = normalize_usb_id(device_vid);
    const auto pid = normalize_usb_id(device_pid);
    // Ids that normalize_usb_id rejects, or a failed enumeration, give no port, the same as
    // finding nothing.
    if (!vid || !pid) return std::nullopt;
    auto listed = system.enumerate();
    if (!listed.ok()) return std::nullopt;
    return pick_mcf_port(listed.value(), *vid, *pid);
}

std::vector<SerialPortEntry> serial_port_entries(const std::vector<PortRecord>& ports) {
    std::vector<SerialPortEntry> entries;
    entries.reserve(ports.size());
    for (const auto& port : ports) {
        SerialPortEntry entry;
        entry.path = port.name;
        if (port.kind == PortRecord::Kind::Usb) {
            // Only USB ports get the usb block; a missing manufacturer or product is shown as the
            // empty text.
            entry.usb = SerialPortEntry::Usb{hex4(port.vid), hex4(port.pid), port.manufacturer.value_or(""),
                                             port.product.value_or("")};
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<std::vector<SerialPortEntry>> list_serial_ports_with(const PortSystem& system) {
    auto listed = system.enumerate();
    // Unlike detection, a failed enumeration is reported as a serial error carrying the system's
    // text.
    if (!listed.ok()) return DriverError::serial_error(fmt::format("Listage ports : {}", listed.error().text));
    return serial_port_entries(listed.value());
}

}  // namespace norvex::detail
