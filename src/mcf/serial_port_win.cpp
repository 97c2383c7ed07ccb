// Serial ports on Windows: a synchronous COM handle with read time-outs (no
// WaitCommEvent, no modem-line calls), enumeration through SetupAPI and the
// SERIALCOMM registry key.
#include <windows.h>
// after windows.h
#include <devpropdef.h>
#include <setupapi.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "mcf/serial_port.hpp"
#include "base/windows_text.hpp"

namespace norvex {
namespace {

// Used as ReadTotalTimeoutConstant in open_serial_port; a read that gets no byte within it returns
// zero bytes and read() reports Timeout.
constexpr DWORD READ_TIMEOUT_MS = 100;
// A write that cannot progress for this long is reported instead of blocking
// the device lock for ever.
constexpr DWORD WRITE_TIMEOUT_MS = 5000;

// {4d36e978-e325-11ce-bfc1-08002be10318}: the Ports (COM & LPT) setup class.
constexpr GUID PORTS_CLASS = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The device description the USB device itself reports (iProduct).
const DEVPROPKEY BUS_REPORTED_DESCRIPTION = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

// The error with the system's own text ("Access is denied." / "Accès
// refusé.", which the busy test of the port open looks for).
PortError port_error(DWORD code) {
    // Access denied and sharing violation count as Busy, file or path not found as NotFound, and
    // both time-out codes as Timeout; every other code is Other, with the system's text in each
    // case.
    PortError::Kind kind = PortError::Kind::Other;
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: kind = PortError::Kind::Busy; break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: kind = PortError::Kind::NotFound; break;
        case ERROR_TIMEOUT:
        case ERROR_SEM_TIMEOUT: kind = PortError::Kind::Timeout; break;
        default: break;
    }
    return PortError{kind, windows_error_text(code)};
}

// Owns a synchronous handle (no overlapped I/O), so ReadFile and WriteFile block for at most the
// COMMTIMEOUTS set when the port was opened.
class WinSerialPort final : public SerialPort {
public:
    WinSerialPort(HANDLE handle, std::string name) : handle_(handle) { name_ = std::move(name); }
    // Closing the handle ends the exclusive open, so another program can open the port.
    ~WinSerialPort() override { ::CloseHandle(handle_); }
    WinSerialPort(const WinSerialPort&) = delete;
    WinSerialPort& operator=(const WinSerialPort&) = delete;

    Expected<void, PortError> write_all(std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Each call sends at most 1 MiB (1 << 20 bytes) so the count fits a DWORD; for
            // example, a 3 MiB span takes three WriteFile calls.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            DWORD written = 0;
            if (!::WriteFile(handle_, bytes.data() + done, chunk, &written, nullptr)) return port_error(::GetLastError());
            // WriteFile succeeding with nothing written means WriteTotalTimeoutConstant passed, so
            // this is reported as Timeout.
            if (written == 0) return port_error(ERROR_TIMEOUT);  // the write time-out passed
            done += written;
        }
        return {};
    }

    Expected<std::size_t, PortError> read(std::span<std::uint8_t> buf) override {
        DWORD got = 0;
        // A buffer larger than 1 MiB is filled only up to that size per call.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 20));
        if (!::ReadFile(handle_, buf.data(), want, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            // Time-out codes are reported as Timeout with their own text.
            if (code == ERROR_TIMEOUT || code == ERROR_SEM_TIMEOUT) return PortError{PortError::Kind::Timeout, windows_error_text(code)};
            return port_error(code);
        }
        // A successful read of zero bytes means ReadTotalTimeoutConstant passed with nothing
        // received.
        if (got == 0) return PortError{PortError::Kind::Timeout, windows_error_text(ERROR_TIMEOUT)};
        return std::size_t{got};
    }

    Expected<void, PortError> discard_input() override {
        // PURGE_RXCLEAR empties the driver's input buffer only; pending output is left alone.
        if (!::PurgeComm(handle_, PURGE_RXCLEAR)) return port_error(::GetLastError());
        return {};
    }

private:
    HANDLE handle_;
};

// ---- enumeration -------------------------------------------------------------

std::optional<std::wstring> registry_text(HKEY key, const wchar_t* value) {
    // The first query only reads the type and byte size. A missing value, or any type but REG_SZ,
    // gives nullopt.
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // The buffer is one character longer than reported, so a value stored without a terminator
    // still ends in a zero.
    std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(out.data()), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Keeps only the bytes actually returned, then the loop drops trailing zeros; for example,
    // "COM7" stored in 10 bytes gives 5 characters, then "COM7".
    out.resize(size / sizeof(wchar_t));
    while (!out.empty() && out.back() == L'\0') out.pop_back();
    return out;
}

// A string (or the first string of a list) property of a device node.
std::optional<std::wstring> device_property(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property) {
    // The sizing call has no buffer and fails, but reports the needed size; a size of 0 means the
    // property is absent.
    DWORD type = 0, size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type, reinterpret_cast<BYTE*>(out.data()), size, nullptr)) {
        return std::nullopt;
    }
    // Cuts at the first zero, so only the first string of a multi-string list is kept.
    out.resize(std::wcslen(out.c_str()));
    return out;
}

// Fetched by property key rather than SPDRP code; anything other than a single string counts as
// absent.
std::optional<std::wstring> bus_reported_description(HDEVINFO set, SP_DEVINFO_DATA& dev) {
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    ::SetupDiGetDevicePropertyW(set, &dev, &BUS_REPORTED_DESCRIPTION, &type, nullptr, 0, &size, 0);
    if (size == 0) return std::nullopt;
    std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDevicePropertyW(set, &dev, &BUS_REPORTED_DESCRIPTION, &type, reinterpret_cast<BYTE*>(out.data()), size,
                                     nullptr, 0) ||
        type != DEVPROP_TYPE_STRING) {
        return std::nullopt;
    }
    out.resize(std::wcslen(out.c_str()));
    return out;
}

// Reads the 4 hex digits right after the first occurrence of `tag`. For example,
// "USB\VID_0403&PID_6001" with "VID_" gives 0x0403. Fewer than 4 characters after the tag, or a
// non-hex character, gives nullopt.
std::optional<std::uint16_t> hex_after(std::wstring_view id, std::wstring_view tag) {
    const auto at = id.find(tag);
    if (at == std::wstring_view::npos || id.size() < at + tag.size() + 4) return std::nullopt;
    unsigned v = 0;
    for (wchar_t c : id.substr(at + tag.size(), 4)) {
        int d;
        if (c >= L'0' && c <= L'9') d = c - L'0';
        else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
        else return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(v);
}

// Upper-cases each character with towupper so the prefix tests below ignore case.
std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(::towupper(c));
    return s;
}

// A device whose registry key cannot be opened, or that has no PortName, is skipped, as is an LPT
// port, since this setup class holds parallel ports as well.
std::optional<PortRecord> describe_device(HDEVINFO set, SP_DEVINFO_DATA& dev) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    auto port_name = registry_text(key, L"PortName");
    ::RegCloseKey(key);
    if (!port_name || port_name->empty() || upper(*port_name).rfind(L"LPT", 0) == 0) return std::nullopt;

    PortRecord record;
    record.name = from_wide(*port_name);
    // A missing hardware id becomes an empty string, which matches no prefix below and leaves the
    // kind Unknown.
    const std::wstring hardware_id = upper(device_property(set, dev, SPDRP_HARDWAREID).value_or(L""));
    // VID is parsed only for USB ids, and PID only once VID was found; the port counts as USB only
    // when both parse.
    const auto vid = hardware_id.rfind(L"USB\\", 0) == 0 ? hex_after(hardware_id, L"VID_") : std::nullopt;
    const auto pid = vid ? hex_after(hardware_id, L"PID_") : std::nullopt;
    if (vid && pid) {
        record.kind = PortRecord::Kind::Usb;
        record.vid = *vid;
        record.pid = *pid;
        // The instance id ends with the serial number when the device reports one.
        wchar_t instance[512];
        if (::SetupDiGetDeviceInstanceIdW(set, &dev, instance, 512, nullptr)) {
            std::wstring_view id(instance);
            const auto slash = id.rfind(L'\\');
            // The last segment of the instance id counts as a serial number only when it has no
            // '&'. For example, "USB\VID_0403&PID_6001\A12345" gives "A12345", while a segment
            // such as "6&1A2B&0&2" is ignored.
            if (slash != std::wstring_view::npos && id.substr(slash + 1).find(L'&') == std::wstring_view::npos) {
                record.serial_number = from_wide(id.substr(slash + 1));
            }
        }
        if (auto mfg = device_property(set, dev, SPDRP_MFG)) record.manufacturer = from_wide(*mfg);
        auto product = bus_reported_description(set, dev);
        // The product text prefers the description the device reports and falls back to the
        // friendly name.
        if (!product) product = device_property(set, dev, SPDRP_FRIENDLYNAME);
        if (product) record.product = from_wide(*product);
    } else if (hardware_id.rfind(L"PCI\\", 0) == 0) {
        record.kind = PortRecord::Kind::Pci;
    } else if (hardware_id.rfind(L"BTHENUM\\", 0) == 0) {
        record.kind = PortRecord::Kind::Bluetooth;
    }
    return record;
}

// Ports the system knows without a device node (legacy and virtual ports).
void add_serialcomm_ports(std::vector<PortRecord>& ports) {
    HKEY key;
    // Without this key nothing is added and the device-node list stands as it is.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD i = 0;; ++i) {
        wchar_t value_name[256];
        DWORD name_len = 256, type = 0;
        wchar_t data[256];
        // One character is held back so the terminator written below always fits, even when the
        // data fills the buffer.
        DWORD data_size = sizeof(data) - sizeof(wchar_t);
        const LONG r = ::RegEnumValueW(key, i, value_name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        // A value that fails to read, for example a name longer than the buffer, is skipped and
        // the walk goes on with the next index.
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        data[data_size / sizeof(wchar_t)] = L'\0';
        const std::string name = from_wide(data);
        if (name.empty()) continue;
        // The match is exact and case-sensitive; only new names are added, with kind Unknown and
        // no USB fields.
        const bool known = std::any_of(ports.begin(), ports.end(), [&](const PortRecord& p) { return p.name == name; });
        if (known) continue;
        PortRecord record;
        record.name = name;
        ports.push_back(std::move(record));
    }
    ::RegCloseKey(key);
}

}  // namespace

// Opens exclusively, sets 8N1 without handshake at the given rate, then sets the time-outs; each
// failure after CreateFileW closes the handle through `fail`.
Expected<std::unique_ptr<SerialPort>, PortError> open_serial_port(const std::string& path, std::uint32_t baud) {
    // For example, "COM10" becomes "\\.\COM10", while a path that already starts with a backslash
    // is kept as it is.
    const std::string full = path.rfind('\\', 0) == 0 ? path : "\\\\.\\" + path;
    // Share mode 0 makes the open exclusive, and flags 0 make the handle synchronous, which read()
    // and write_all() rely on.
    HANDLE h = ::CreateFileW(to_wide(full).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return port_error(::GetLastError());
    auto fail = [h](DWORD code) {
        ::CloseHandle(h);
        return port_error(code);
    };

    DCB dcb{};
    // DCBlength must hold the structure size before GetCommState fills it.
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) return fail(::GetLastError());
    // The rate is not checked here; SetCommState gets it as given, and its failure is returned.
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // With fAbortOnError off, a line error does not stop later reads and writes.
    dcb.fAbortOnError = FALSE;
    // No handshake; DTR and RTS stay as the port has them.
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // DTR handshake becomes a steady enable; other DTR modes are left as the port had them.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
    if (!::SetCommState(h, &dcb)) return fail(::GetLastError());

    // A read returns once bytes have come and the line has been quiet for the
    // interval (1 ms), or after 100 ms with nothing. The documented "return at
    // once with what is there" form (MAXDWORD, MAXDWORD, 100) makes Wine wait
    // the whole 100 ms on every read; this one answers within a few
    // milliseconds on both (on Windows the interval is as fine as the timer).
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = READ_TIMEOUT_MS;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    // Each WriteFile may take at most this long; with the multiplier at 0, a larger chunk does not
    // extend it.
    timeouts.WriteTotalTimeoutConstant = WRITE_TIMEOUT_MS;
    if (!::SetCommTimeouts(h, &timeouts)) return fail(::GetLastError());
    // The handle passes to the port object; name() is the path as given, without the "\\.\"
    // prefix.
    return std::make_unique<WinSerialPort>(h, path);
}

Expected<std::vector<PortRecord>, PortError> enumerate_serial_ports() {
    // DIGCF_PRESENT limits the list to devices attached now.
    HDEVINFO set = ::SetupDiGetClassDevsW(&PORTS_CLASS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return port_error(::GetLastError());
    std::vector<PortRecord> ports;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    // The loop ends when SetupDiEnumDeviceInfo fails past the last device.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        if (auto record = describe_device(set, dev)) ports.push_back(std::move(*record));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    // This runs after the device nodes, so registry-only names are compared against them and come
    // after them in the list.
    add_serialcomm_ports(ports);
    return ports;
}

}  // namespace norvex
